/*
 * Serves the generated certificates and keys from a folder fixed at compile time. Each call reads
 * its files anew through readFile, so a missing file throws only when it is asked for.
 */
#include "devserver/tls/test_ca.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devserver::tls {

namespace {

std::string readGenerated(const std::string& name) { return readFile(folder() + "/" + name); }

} // namespace

std::string folder() { return ZORVAN_TEST_CA_DIR; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string caPem() { return readGenerated("ca.pem"); }

// The order must match Identity, certificate first: both are strings, so a swap would still
// compile.
Identity serverIdentity() { return {readGenerated("server.pem"), readGenerated("server.key")}; }

std::string otherCaPem() { return readGenerated("other_ca.pem"); }

Identity otherServerIdentity() {
    return {readGenerated("other_server.pem"), readGenerated("other_server.key")};
}

} // namespace devserver::tls
