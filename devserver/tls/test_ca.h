#pragma once

#include <string>

// The test certificate authorities made at build time for local servers.
namespace devserver::tls {

// A server's certificate chain and private key, both PEM.
struct Identity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// The folder holding the generated files.
std::string folder();

// The CA that clients trust in tests and development runs.
std::string caPem();
// The certificate of "localhost", 127.0.0.1 and ::1, issued by that CA.
Identity serverIdentity();

// An unrelated CA and a server certificate it issued: a client trusting caPem() rejects it.
std::string otherCaPem();
Identity otherServerIdentity();

// Reads a whole file; std::runtime_error when it cannot.
std::string readFile(const std::string& path);

} // namespace devserver::tls
