// The process entry: picks the flash program by the value of "--ecuClass", runs it on the untouched
// command line and closes the run with the elapsed time and the key prompt.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FlashPrograms.h"
#include "app/Stopwatch.h"
#include "console/console.h"

namespace {

// Copies each argument into the next element of the list.
class storeArgument {
  public:
    explicit storeArgument(std::vector<std::string>& list) : list(list) {}
    void operator()(const char* argument) { list[index++] = argument != nullptr ? argument : ""; }

  private:
    std::vector<std::string>& list;
    size_t index = 0;
};

struct ClassProgram {
    const char* name;
    int (*run)(int argc, char* argv[]);
};

constexpr ClassProgram kPrograms[] = {
    {"KES2", runKes2Program}, {"DRO", runDroProgram}, {"RH850", runRh850Program},
    {"CYT2", runCyt2Program}, {"NXP", runNxpProgram},
};

constexpr std::string_view kClassOption = "--ecuClass";
// The option libraries take an unambiguous beginning of a long name for the option; "--ecuC" is the
// shortest that no other option of the standard or the KES2 and DRO tables shares.
constexpr size_t kShortestClassAbbreviation = 6;

// The class option of a command line: the option as it was typed ("--ecuClass", or "--ecuClass=" in
// the one-argument form) and its value, none when nothing follows the option.
struct ClassArgument {
    std::string option;
    std::optional<std::string> value;
};

// Whether name (an argument up to any '=') is the class option for the option libraries.
bool namesClassOption(std::string_view name) {
    return name.size() >= kShortestClassAbbreviation && name.size() <= kClassOption.size() &&
           kClassOption.substr(0, name.size()) == name;
}

// The first class option of the arguments (after the program path), in either form; none when the
// command line has none.
std::optional<ClassArgument> findClassArgument(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const size_t equals = argument.find('=');
        if (!namesClassOption(std::string_view(argument).substr(0, equals))) {
            continue;
        }
        if (equals != std::string::npos) {
            return ClassArgument{argument.substr(0, equals + 1), argument.substr(equals + 1)};
        }
        if (i + 1 < arguments.size()) {
            return ClassArgument{argument, arguments[i + 1]};
        }
        return ClassArgument{argument, std::nullopt};
    }
    return std::nullopt;
}

std::string classList() {
    std::string list;
    for (const ClassProgram& program : kPrograms) {
        list += list.empty() ? "" : ", ";
        list += program.name;
    }
    return list;
}

int runByClass(int argc, char* argv[]) {
    std::vector<std::string> arguments(argc > 0 ? static_cast<size_t>(argc) : 0);
    std::for_each(argv, argv + arguments.size(), storeArgument(arguments));

    const std::optional<ClassArgument> given = findClassArgument(arguments);
    if (!given) {
        warningOut << "warning: The ecuClass parameter has not been properly provided." << std::endl;
        warningOut << "warning: We will use the default ecuClass RH850." << std::endl;
        return runRh850Program(argc, argv);
    }
    // A class the command line names wrongly runs no program: another class's block map and
    // addresses would be used on the ECU.
    const std::string& value = given->value.value_or("");
    for (const ClassProgram& program : kPrograms) {
        if (value == program.name) {
            return program.run(argc, argv);
        }
    }
    if (value.empty()) {
        errorOut << "Error: the ECU class is missing after " << given->option << ": give one of "
                 << classList() << std::endl;
    } else {
        errorOut << "Error: unknown ECU class '" << value << "' after " << given->option << ": give one of "
                 << classList() << std::endl;
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Stopwatch stopwatch;
    int result = 1;
    // Whatever escapes a program ends the run as a failure with its text, never as an abort.
    try {
        result = runByClass(argc, argv);
    } catch (const std::exception& e) {
        errorOut << std::endl << "Error: " << e.what() << std::endl;
        result = 1;
    } catch (...) {
        errorOut << std::endl << "Error: unknown exception" << std::endl;
        result = 1;
    }
    const float seconds = static_cast<float>(stopwatch.elapsed().count()) / 1e9f;
    infoOut << "Time elapsed: " << seconds << " seconds " << std::endl;
    setCursorInfo(true, 20);
    waitForKeyPress();
    return result;
}
