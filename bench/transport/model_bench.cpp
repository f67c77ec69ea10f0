// Coding throughput of the peer model: control messages to and from bytes, video packets to
// and from their binary form. Each group has a baseline in the same run (plain JSON parsing,
// a plain copy), so the figures compare as ratios on a noisy machine.
#include "transport/connection_message.h"
#include "transport/video_packet.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quorvel::transport;
namespace message = connection_message;
namespace event = remote_input_event;

// Measures how fast control messages and a video packet are turned into bytes and back, next to
// plain parsing and copying of the same bytes. The messages come in named samples, each of which
// gets an encode, a decode and a baseline benchmark; the packet benchmarks share one generated
// frame. Input is prepared before the timed loop, and the counters are set after it, so that only
// the coding itself is timed. All benchmarks are registered during static initialization, before
// the main function at the end runs them.
Bytes iconBytes(std::size_t size)
{
    Bytes icon(size);
    // The product is formed before the shift, so each byte is bits 13 to 20 of it: 0, 187, 119 for
    // the first three. The filler is varied but the same in every run, which keeps the figures
    // comparable.
    for (std::size_t i = 0; i < size; ++i)
        icon[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return icon;
}

// One iteration codes all the messages in order; the name becomes the suffix of the benchmark's
// name.
struct Sample {
    std::string name;
    std::vector<TessaroConnectionMessage> messages;
};

// What one session sends: a handshake, a burst of pointer deltas with clicks and keys, and the
// status arrays with the shortcut list (one icon of about 20 KB).
std::vector<Sample> samples()
{
    std::vector<TessaroConnectionMessage> handshake{
        message::ClientHello{5, "Apple Vision Pro"},
        message::PairingAccepted{"workstation"},
        message::ControlPermission{true},
        message::ScreenCapturePermission{true},
    };
    std::vector<TessaroConnectionMessage> input;
    // The x delta grows from 0 to 18.75 and the index from 0 to 15, so the numbers differ in
    // length from message to message.
    for (std::uint64_t i = 0; i < 16; ++i)
        input.push_back(message::Input{event::PointerDelta{42, 1.25 * static_cast<double>(i), -0.75, i}});
    input.push_back(message::Input{event::Click{RemotePointerButton::left, 1}});
    input.push_back(message::Input{event::Key{RemoteKey::return_, {RemoteModifier::command, RemoteModifier::shift}}});
    // Covers the uneven cases: fields left empty beside filled ones, text outside ASCII, and one
    // application with an icon beside one without.
    std::vector<TessaroConnectionMessage> status{
        message::ExtensionDisplayStatus{{{ExtensionDisplaySlot::left, ExtensionDisplayAvailability::active, 1234u, {}},
                                         {ExtensionDisplaySlot::right, ExtensionDisplayAvailability::inactive, {}, "未启用"}}},
        message::ShortcutApplications{{{"org.example.Editor.desktop", "Editor", "org.example.Editor", iconBytes(20'000)},
                                       {"org.example.Terminal.desktop", "Terminal", {}, {}}}},
    };
    // Joins the three groups in order: 4 + 18 + 2 = 24 messages.
    std::vector<TessaroConnectionMessage> mix;
    for (const auto *part : {&handshake, &input, &status})
        mix.insert(mix.end(), part->begin(), part->end());
    return {{"handshake", handshake}, {"input", input}, {"status", status}, {"mix", mix}};
}

// Gives one document per message, in the same order. The decode and baseline benchmarks both take
// their input from here, so they read identical bytes.
std::vector<Bytes> encodeAll(const std::vector<TessaroConnectionMessage> &messages)
{
    std::vector<Bytes> documents;
    for (const auto &m : messages)
        documents.push_back(encodeControlMessage(m));
    return documents;
}

std::size_t totalSize(const std::vector<Bytes> &documents)
{
    std::size_t size = 0;
    for (const Bytes &d : documents)
        size += d.size();
    return size;
}

// Call it after the timed loop, when the iteration count is final. The arguments are for one
// iteration: 1,000 iterations of the 24 mixed messages count as 24,000 items.
void setCounters(benchmark::State &state, std::size_t messages, std::size_t bytes)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void encodeMessages(benchmark::State &state, const Sample &sample)
{
    // An extra, untimed encoding finds the byte count, so that the timed loop does no bookkeeping.
    const std::size_t bytes = totalSize(encodeAll(sample.messages));
    for (auto _ : state) {
        for (const auto &m : sample.messages)
            benchmark::DoNotOptimize(encodeControlMessage(m));
    }
    setCounters(state, sample.messages.size(), bytes);
}

void decodeMessages(benchmark::State &state, const Sample &sample)
{
    const auto documents = encodeAll(sample.messages);
    for (auto _ : state) {
        for (const Bytes &d : documents)
            benchmark::DoNotOptimize(decodeControlMessage<TessaroConnectionMessage>(d));
    }
    setCounters(state, documents.size(), totalSize(documents));
}

// Baseline: the JSON library's own parse of the same bytes, without depth limit or reader.
void parseOnly(benchmark::State &state, const Sample &sample)
{
    const auto documents = encodeAll(sample.messages);
    for (auto _ : state) {
        for (const Bytes &d : documents)
            benchmark::DoNotOptimize(nlohmann::json::parse(d.begin(), d.end()));
    }
    setCounters(state, documents.size(), totalSize(documents));
}

// The payload is 200,000 generated bytes, so copying weighs far more than the few header fields.
RemoteVideoPacket framePacket()
{
    return RemoteVideoPacket{RemoteVideoPacket::Kind::h264Frame, RemoteVideoSource::leftExtension, 1234, 987654321,
                             iconBytes(200'000)};
}

void BM_PacketEncode(benchmark::State &state)
{
    const RemoteVideoPacket packet = framePacket();
    // DoNotOptimize keeps the unused result from being optimized away; freeing it is part of the
    // measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(packet.encoded());
    // The header is counted with the payload, since both are written.
    setCounters(state, 1, packet.payload.size() + RemoteVideoPacket::headerSize);
}
BENCHMARK(BM_PacketEncode);

void BM_PacketParse(benchmark::State &state)
{
    const Bytes bytes = framePacket().encoded();
    for (auto _ : state)
        benchmark::DoNotOptimize(RemoteVideoPacket::fromEncoded(bytes));
    setCounters(state, 1, bytes.size());
}
BENCHMARK(BM_PacketParse);

// Baseline: one allocation and copy of the same bytes.
void BM_PacketCopyBaseline(benchmark::State &state)
{
    const Bytes bytes = framePacket().encoded();
    // The explicit temporary forces a new copy in each pass; passing bytes itself would copy
    // nothing.
    for (auto _ : state)
        benchmark::DoNotOptimize(Bytes(bytes));
    setCounters(state, 1, bytes.size());
}
BENCHMARK(BM_PacketCopyBaseline);

// The constant exists for its initializer, which runs before main and so registers in time. Four
// samples with three benchmarks each give twelve entries, such as BM_MessageDecode/input.
const bool registered = [] {
    static const std::vector<Sample> all = samples();
    for (const Sample &sample : all) {
        benchmark::RegisterBenchmark(("BM_MessageEncode/" + sample.name).c_str(), encodeMessages, sample);
        benchmark::RegisterBenchmark(("BM_MessageDecode/" + sample.name).c_str(), decodeMessages, sample);
        benchmark::RegisterBenchmark(("BM_MessageParseBaseline/" + sample.name).c_str(), parseOnly, sample);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
