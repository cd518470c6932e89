#pragma once
// The one owner of a run's connection, for both program families: the parameter record its channel is
// made from, the lock of its ECU (one run per ECU, RunLock), the channel and the transport protocol
// the ECU object speaks through. They go in the reverse order of their making: the channel first (its
// receive thread stopped), then the protocol registered in it, then the lock of the ECU, then the
// record. A return closes the connection at the end of the owner's scope, the run's own exits through
// exitProcess, and, once closeOnEveryExit was called, an exit inside the ECU library (which runs no
// destructors) through an exit handler. The ECU object is the run's own and is not kept here.

#include <cstdint>
#include <memory>

struct ComParams;
class Communication;
class Protocol;
class RunLock;
class VOEcuGenBase;

class RunConnection {
  public:
    RunConnection();
    ~RunConnection();
    RunConnection(const RunConnection&) = delete;
    RunConnection& operator=(const RunConnection&) = delete;

    // Keeps the record the channel is made from (none: no record).
    void keepRecord(std::unique_ptr<ComParams> made);
    const ComParams* record() const { return params.get(); }
    // Takes the lock of the ECU reached with the identifiers through the channel record describes.
    // False, with the refusal said on errorOut (one line), when another run holds it or it cannot be
    // created: the run must end then, with nothing sent.
    bool lockEcu(const ComParams& described, uint32_t txId, uint32_t rxId);
    bool ecuLocked() const { return lock != nullptr; }
    // Takes over the run's channel; the channel, null when made gives none.
    Communication* adoptChannel(std::unique_ptr<Communication> made);
    Communication* channel() const { return link.get(); }
    // Keeps protocol (none: no protocol), attaches the ECU object to it on the channel and sets the
    // identifiers, which are set also when there is no protocol or the attachment fails. True when the
    // ECU object is attached (the channel is then open) and the identifiers set.
    bool attach(VOEcuGenBase& ecu, std::unique_ptr<Protocol> protocol, uint32_t txId, uint32_t rxId);

    // Has the exit handler close the connection on any exit from here on. Called once the channel is
    // open: the handler is then registered after the exit handlers that the opening set up in the layers
    // below, and runs before them.
    void closeOnEveryExit();
    // Closes the channel, its receive thread stopped, drops the protocol, gives the ECU's lock back and
    // drops the record; a second call does nothing.
    void close();
    // Closes the connection, gives the console back and ends the process with code.
    [[noreturn]] void exitProcess(int code);

  private:
    // The owner whose connection is still open, for the exit handler.
    static RunConnection*& openOwner();
    static void closeAtExit();

    // In the order of their making; close drops them backwards.
    std::unique_ptr<ComParams> params;
    std::unique_ptr<RunLock> lock;
    std::unique_ptr<Protocol> transport;
    std::unique_ptr<Communication> link;
};
