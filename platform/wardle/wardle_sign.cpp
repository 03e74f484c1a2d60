// wardle-sign keygen <private.pem> <public.pem>
// wardle-sign sign <private.pem> <in.json> <out.json>
#include "platform/common/replace_file.h"
#include "platform/wardle/ed25519.h"
#include "platform/wardle/signed_json.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

bool readFile(const std::string& file, std::string& content) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    // A file that cannot be opened sets the failbit on in, so this gives false. An empty file
    // counts as read: inserting nothing marks buffer as failed, not in.
    return in.good() || in.eof();
}

bool writeFile(const std::string& file, const std::string& content, mode_t mode) {
    const replace_file::Outcome outcome =
        replace_file::replace(file, {".wardle-sign-XXXXXXXX", mode}, [&content](int fd) {
            return replace_file::writeAll(fd, content.data(), content.size());
        });
    return outcome.succeeded();
}

// Adds an empty top-level "signature" member when the document has none.
std::string withSignatureMember(const std::string& json) {
    if (signed_json::findSignature(json)) {
        return json;
    }
    // Without a brace, brace + 1 wraps to 0 and the result starts with a quote, which the second
    // search in sign refuses.
    const std::size_t brace = json.find('{');
    const std::size_t next = json.find_first_not_of(" \t\r\n", brace + 1);
    // A comma before the closing brace would be invalid JSON: {} becomes {"signature":""}, while
    // {"a":1} becomes {"signature":"","a":1}.
    const bool empty = next != std::string::npos && json[next] == '}';
    return json.substr(0, brace + 1) + (empty ? "\"signature\":\"\"" : "\"signature\":\"\",") +
           json.substr(brace + 1);
}

int keygen(const std::string& privateFile, const std::string& publicFile) {
    std::string privatePem;
    std::string publicPem;
    // The steps stop at the first failure, so the public file is not written unless the private
    // one was. Mode 0600 keeps the private key to its owner; the public key may be read by others.
    if (!ed25519::generate(privatePem, publicPem) || !writeFile(privateFile, privatePem, 0600) ||
        !writeFile(publicFile, publicPem, 0644)) {
        std::cerr << "wardle-sign: cannot create the key pair\n";
        return 1;
    }
    return 0;
}

int sign(const std::string& privateFile, const std::string& inFile, const std::string& outFile) {
    std::string privatePem;
    std::string json;
    if (!readFile(privateFile, privatePem) || !readFile(inFile, json)) {
        std::cerr << "wardle-sign: cannot read the key or the document\n";
        return 1;
    }
    const std::string prepared = withSignatureMember(json);
    // The second search also catches what adding a member cannot mend: a document whose own
    // signature is a number or appears twice now has a repeated member and is refused.
    const auto span = signed_json::findSignature(prepared);
    if (!span) {
        std::cerr << "wardle-sign: the document is not a JSON object\n";
        return 1;
    }
    // An old signature is emptied here too, so signing a signed document again replaces it.
    const std::string unsigned_ = signed_json::blanked(prepared, *span);
    const auto signature = ed25519::sign(privatePem, unsigned_);
    if (!signature) {
        std::cerr << "wardle-sign: the private key is not an Ed25519 key\n";
        return 1;
    }
    std::string out = unsigned_;
    // Inserting into the very bytes that were signed means that emptying the value again, as
    // wardle_verify does, gives back the same bytes. The offset still fits because blanked leaves
    // everything before it in place.
    out.insert(span->valueBegin, *signature);
    if (!writeFile(outFile, out, 0644)) {
        std::cerr << "wardle-sign: cannot write " << outFile << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 4) {
        return keygen(argv[2], argv[3]);
    }
    if (command == "sign" && argc == 5) {
        return sign(argv[2], argv[3], argv[4]);
    }
    std::cerr << "usage: wardle-sign keygen <private.pem> <public.pem>\n"
                 "       wardle-sign sign <private.pem> <in.json> <out.json>\n";
    // 2 means wrong usage, while 1 means a command that failed; the counts above include the
    // program's name.
    return 2;
}
