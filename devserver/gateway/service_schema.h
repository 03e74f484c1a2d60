#pragma once

#include <google/protobuf/descriptor.h>
#include <string>

namespace devserver::gateway {

// The method of the service "Gateway" with this name, or nullptr.
const google::protobuf::MethodDescriptor* findMethod(const std::string& name);

// The method that a call path ("/Gateway/SignIn") names, or nullptr.
const google::protobuf::MethodDescriptor* findMethodByPath(const std::string& path);

} // namespace devserver::gateway
