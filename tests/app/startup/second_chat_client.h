#pragma once

#include "app/wemble/proto/wemble.pb.h"

#include <memory>
#include <string>
#include <vector>

// Another user of the development chat service, on a chat stream of their own, who writes to
// the launcher's user while the test holds the launcher in some state.
class SecondChatClient {
public:
    // Opens the stream with the user's token and waits for the service's first push.
    SecondChatClient(int port, const std::string& token);
    ~SecondChatClient();
    SecondChatClient(const SecondChatClient&) = delete;
    SecondChatClient& operator=(const SecondChatClient&) = delete;

    // Posts each text to the channel; the ids the service gave them, in order (empty for a
    // refused post).
    std::vector<std::string> post(const std::string& channelId, const std::vector<std::string>& texts);
    // The same, with the messages as the service made them (empty for a refused post).
    std::vector<Wemble::Message> postMessages(const std::string& channelId,
                                              const std::vector<std::string>& texts);
    // The direct channel with the user, made when there is none.
    std::string directChannelWith(const std::string& userId);

private:
    // Sends the requests and waits for their replies, in order.
    std::vector<Wemble::Response> exchange(std::vector<Wemble::Request> requests);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    long long nextId_ = 0;
};
