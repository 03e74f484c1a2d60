// Entry point of data/transport.so: the gRPC transport, loaded once the window is shown.
#include "app/transport/grpc_transport.h"

extern "C" __attribute__((visibility("default"))) transport::Transport* zorvan_transport_entry() {
    return &transport::grpcTransport();
}
