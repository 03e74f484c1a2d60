// The development gateway as a program: serves a scenario file on loopback until it is
// interrupted. Clients trust the test CA printed at start.
#include "devserver/gateway/gateway_server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: devserver-gateway [--address 127.0.0.1] [--port N] [--scenario FILE] [--cert PEM --key PEM]\n";

struct Arguments {
    devserver::gateway::ServerOptions server;
    std::string scenario;
};

// Takes arguments in pairs of option and value, so a last option without a value is reported as
// such even if it is unknown. A repeated option keeps its last value.
Arguments parse(int argc, char** argv) {
    Arguments arguments;
    std::string certificate;
    std::string key;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            throw std::invalid_argument("missing value for " + option);
        }
        const std::string value = argv[++i];
        if (option == "--address") {
            arguments.server.address = value;
        } else if (option == "--port") {
            // stoi throws on text that starts with no number or is out of int's range; main
            // catches both and prints the usage.
            arguments.server.port = std::stoi(value);
        } else if (option == "--scenario") {
            arguments.scenario = value;
        } else if (option == "--cert") {
            certificate = value;
        } else if (option == "--key") {
            key = value;
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    // True when exactly one of the two was given.
    if (certificate.empty() != key.empty()) {
        throw std::invalid_argument("--cert and --key go together");
    }
    // Without the pair the default identity of ServerOptions stays.
    if (!certificate.empty()) {
        arguments.server.identity = {devserver::tls::readFile(certificate), devserver::tls::readFile(key)};
    }
    return arguments;
}

// The calling thread must have both signals blocked already, as main does; sigwait then takes the
// pending one instead of its default action ending the process.
int waitForStopSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    int received = 0;
    sigwait(&signals, &received);
    return received;
}

} // namespace

int main(int argc, char** argv) {
    // Blocked before gRPC starts its threads, so that only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads started later inherit this mask. A thread without it could take the signal's default
    // action, which ends the process before the server is shut down.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        const Arguments arguments = parse(argc, argv);
        devserver::gateway::GatewayServer server(arguments.server);
        if (!arguments.scenario.empty()) {
            server.setScenario(devserver::gateway::loadScenario(arguments.scenario));
        }
        // Printed only once the scenario is set, and with the port actually bound, so that --port
        // 0 is usable; endl flushes it at once to a reader on a pipe.
        std::cout << "gateway listening on " << arguments.server.address << ":" << server.port() << "\n"
                  << "trusted CA: " << devserver::tls::folder() << "/ca.pem" << std::endl;
        waitForStopSignal();
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n" << kUsage;
        return EXIT_FAILURE;
    }
}
