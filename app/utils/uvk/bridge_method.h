#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace uvk {

using Json = nlohmann::ordered_json;

// One method the game player may call by name over its pipe.
struct BridgeMethod {
    // When the caller hears back: never; at once, unless the value is null; or once the
    // method has finished, whatever its value.
    enum class Answer { none, atOnce, later };

    QString name;
    Answer answer = Answer::none;
    // Given the call's arguments and the serial of the peer connection that made it, to which
    // the calls the method sends before its answer go.
    std::function<QCoro::Task<Json>(const Json& arguments, int64_t peer)> run;
    // Answered in place of a value when the method fails, so the caller is never left waiting.
    Json failureValue;
};

using BridgeMethods = std::vector<BridgeMethod>;

// A wrong argument of a call: names its position, never its value.
class BridgeArgumentError : public std::invalid_argument {
public:
    explicit BridgeArgumentError(size_t index, const char* expected);
};

// The argument at that position as a text / an integer; BridgeArgumentError otherwise.
QString textArgument(const Json& arguments, size_t index);
int64_t integerArgument(const Json& arguments, size_t index);
// The argument at that position as a list; BridgeArgumentError otherwise.
const Json& listArgument(const Json& arguments, size_t index);

} // namespace uvk
