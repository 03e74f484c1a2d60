// The box reader on a data file's bytes: frames are checked and decoded until the first that
// is not intact, with one record type whose fields may hold further records.
#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/frame_codec.h"
#include "app/persistence/box/record.h"

#include <cstdint>
#include <memory>

namespace {

class AnyRecord : public box::Record {
public:
    explicit AnyRecord(box::RecordFields stored) : stored_(std::move(stored)) {}
    std::uint8_t typeId() const override { return 5; }
    box::RecordFields fields() const override { return stored_; }

private:
    box::RecordFields stored_;
};

const box::AdapterRegistry& registry() {
    static const box::AdapterRegistry types = [] {
        box::AdapterRegistry made;
        made.add({5, [](const box::RecordFields& fields) {
                      return std::make_shared<AnyRecord>(fields);
                  }});
        return made;
    }();
    return types;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto available = static_cast<qint64>(size);
    qint64 offset = 0;
    while (const std::uint32_t length = box::frame::intactLength(bytes + offset, available - offset)) {
        try {
            const box::frame::Decoded decoded = box::frame::decode(bytes + offset, length, registry());
            // Opening reads text frames by a shortcut: it must read them as the deferring decode does.
            if (const auto text = box::frame::textFrame(bytes + offset, length)) {
                const box::frame::Decoded deferred =
                    box::frame::decode(bytes + offset, length, registry(), box::frame::Values::defer);
                if (!deferred.keyDeferred || deferred.textKey != text->key || deferred.value ||
                    deferred.deferred != text->hasValue) {
                    __builtin_trap();
                }
            }
            if (decoded.value) {
                // What was read must write back.
                QByteArray written;
                box::frame::append(written, decoded.key, &*decoded.value, registry());
            }
        } catch (const box::BoxError&) {
            return 0;
        }
        offset += length;
    }
    return 0;
}
