#include "devserver/gateway/service_schema.h"

#include "app/kestrane/proto/gateway.pb.h"

namespace devserver::gateway {

namespace {

const google::protobuf::ServiceDescriptor& gatewayService() {
    // Reached through a message of the same file, which also keeps that file linked in.
    static const google::protobuf::ServiceDescriptor* service =
        SignInArgs::descriptor()->file()->FindServiceByName("Gateway");
    return *service;
}

} // namespace

const google::protobuf::MethodDescriptor* findMethod(const std::string& name) {
    return gatewayService().FindMethodByName(name);
}

const google::protobuf::MethodDescriptor* findMethodByPath(const std::string& path) {
    const std::string prefix = "/" + gatewayService().full_name() + "/";
    if (path.rfind(prefix, 0) != 0) {
        return nullptr;
    }
    return findMethod(path.substr(prefix.size()));
}

} // namespace devserver::gateway
