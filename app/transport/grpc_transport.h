#pragma once

#include "app/transport/transport.h"

namespace transport {

// The transport over gRPC: what data/transport.so exports, and what programs that link gRPC
// themselves (tests, tools) use in-process.
Transport& grpcTransport();

// Makes the in-process gRPC transport the process's transport, loaded at once.
void useInProcess();

} // namespace transport
