/*
 * Owns the pieces of one ECU connection: a parameter record, an ECU lock, a channel and a
 * protocol. close releases them together and is called by the destructor, by exitProcess and by an
 * exit handler. Only one connection at a time is registered for that handler.
 */
#include "app/RunConnection.h"

#include <cstdlib>
#include <utility>

#include "app/RunLock.h"
#include "comm/ComParams.h"
#include "comm/Communication.h"
#include "comm/Protocol.h"
#include "console/console.h"
#include "ecu/VOEcuGenBase.h"

RunConnection::RunConnection() = default;

RunConnection::~RunConnection() {
    close();
}

void RunConnection::keepRecord(std::unique_ptr<ComParams> made) {
    params = std::move(made);
}

bool RunConnection::lockEcu(const ComParams& described, uint32_t txId, uint32_t rxId) {
    lock = lockRunEcu(described, txId, rxId);
    return lock != nullptr;
}

Communication* RunConnection::adoptChannel(std::unique_ptr<Communication> made) {
    link = std::move(made);
    return link.get();
}

bool RunConnection::attach(VOEcuGenBase& ecu, std::unique_ptr<Protocol> protocol, uint32_t txId,
                           uint32_t rxId) {
    transport = std::move(protocol);
    const bool attached = transport != nullptr && ecu.useProtocol(transport.get());
    // The CAN ids are set even when the protocol is missing or refused.
    const bool idsSet = ecu.setCanIds(txId, rxId);
    return attached && idsSet;
}

void RunConnection::closeOnEveryExit() {
    openOwner() = this;
    // The static is initialised once, so closeAtExit is registered once for all connections; a
    // later call only moves the owner.
    static const bool registered = std::atexit(closeAtExit) == 0;
    (void)registered;
}

void RunConnection::close() {
    // Clearing the owner keeps the exit handler from reaching a closed or destroyed connection.
    if (openOwner() == this) {
        openOwner() = nullptr;
    }
    link.reset();
    transport.reset();
    lock.reset();
    params.reset();
}

void RunConnection::exitProcess(int code) {
    // std::exit does not run the destructors of automatic objects, so the connection is closed
    // here first.
    close();
    restoreConsole();
    std::exit(code);
}

RunConnection*& RunConnection::openOwner() {
    static RunConnection* owner = nullptr;
    return owner;
}

void RunConnection::closeAtExit() {
    if (openOwner() != nullptr) {
        openOwner()->close();
    }
}
