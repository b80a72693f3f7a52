// Tesslar against libprotobuf on the same reply bodies, the record decoders,
// the temp-call builder and VRN_CRC. Compare BM_*_Tesslar (decode and build the list) with
// BM_*_Protobuf (parse alone) at the same size.
#include <tesslar/tesslar.h>

#include "tesslar.pb.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Members are split into groups of this size: 250 members give groups 1, 2 and 3, the last holding
// 50.
constexpr int kMembersPerGroup = 100;

// A member-query reply: groups of 100 members, four in five primary, and a
// detail for every member.
std::string memberReply(int members) {
    tesslar::MemberQueryAck ack;
    ack.set_result(0);
    for (int first = 0; first < members; first += kMembersPerGroup) {
        tesslar::MemberGroup* group = ack.add_groups();
        group->set_groupid(first / kMembersPerGroup + 1);
        for (int i = first; i < members && i < first + kMembersPerGroup; ++i) {
            const auto id = static_cast<uint32_t>(100000 + i);
            // Every fifth member (4, 9, 14, and so on) goes to the secondary list, leaving four in
            // five primary.
            if (i % 5 == 4) {
                group->add_secondaryids(id);
            } else {
                group->add_primaryids(id);
            }
        }
        // A second pass over the same members adds one detail each, after the id lists, in the
        // same order.
        for (int i = first; i < members && i < first + kMembersPerGroup; ++i) {
            tesslar::MemberInfo* detail = group->add_details();
            detail->set_userid(100000 + i);
            detail->set_username("Terminal " + std::to_string(100000 + i));
            // Status cycles through 0 to 2 and attri through 0 to 6, so the values differ from
            // member to member.
            detail->set_status(i % 3);
            detail->set_attri(i % 7);
        }
    }
    return ack.SerializeAsString();
}

// One group per index, with ids from 5000 and groupvalue cycling 0 to 3.
std::string groupReply(int groups) {
    tesslar::GroupQueryAck ack;
    ack.set_result(0);
    for (int i = 0; i < groups; ++i) {
        tesslar::GroupInfo* g = ack.add_groups();
        g->set_groupid(5000 + i);
        g->set_groupname("Talk group " + std::to_string(i));
        g->set_groupvalue(i % 4);
    }
    return ack.SerializeAsString();
}

// Views the string's bytes as unsigned for the C decoders, without copying.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

void BM_MemberReply_Tesslar(benchmark::State& state) {
    const std::string body = memberReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The decoder is treated as succeeding only when it returns 1. Any other result stops the
        // benchmark with an error instead of timing a failing path.
        if (proto_unpack_query_member_ack(bytes(body), static_cast<uint32_t>(body.size())) != 1) {
            state.SkipWithError("decode failed");
            break;
        }
        // Fetching the list inside the loop counts building it, matching what the Protobuf
        // variants leave out.
        benchmark::DoNotOptimize(proto_get_user_list());
    }
    // Bytes per second come from iterations times the body size. The body is built before the loop
    // and is not timed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// A new message per pass, so every pass pays for allocating its fields.
template <class Message>
void parseFresh(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        Message msg;
        if (!msg.ParseFromString(body)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(msg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// One message across passes. ParseFromString clears it first, so each pass parses the full body,
// but memory the message already holds can be reused.
template <class Message>
void parseReused(benchmark::State& state, const std::string& body) {
    Message msg;
    for (auto _ : state) {
        if (!msg.ParseFromString(body)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(msg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_MemberReply_Protobuf(benchmark::State& state) {
    parseFresh<tesslar::MemberQueryAck>(state, memberReply(static_cast<int>(state.range(0))));
}

void BM_MemberReply_ProtobufReused(benchmark::State& state) {
    parseReused<tesslar::MemberQueryAck>(state, memberReply(static_cast<int>(state.range(0))));
}

void BM_GroupReply_Tesslar(benchmark::State& state) {
    const std::string body = groupReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (proto_unpack_query_group_ack(bytes(body), static_cast<uint32_t>(body.size())) != 1) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(proto_get_group_list());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_GroupReply_Protobuf(benchmark::State& state) {
    parseFresh<tesslar::GroupQueryAck>(state, groupReply(static_cast<int>(state.range(0))));
}

void BM_GroupReply_ProtobufReused(benchmark::State& state) {
    parseReused<tesslar::GroupQueryAck>(state, groupReply(static_cast<int>(state.range(0))));
}

// The record decoders: a login reply and the two notices that carry names.
std::string loginReply() {
    tesslar::LoginAck ack;
    ack.set_result(0);
    ack.mutable_member()->set_userid(1001);
    // The non-ASCII text makes the decoders handle multibyte UTF-8 strings.
    ack.mutable_member()->set_username("Dispatcher 调度台");
    ack.mutable_member()->set_attri(0);
    ack.mutable_config()->set_defaultgroupid(10);
    ack.mutable_config()->set_locationinterval(30);
    return ack.SerializeAsString();
}

std::string alarmNotice() {
    tesslar::MemberReportAlarm alarm;
    alarm.set_field1(2001);
    alarm.set_field2(10);
    alarm.set_cname("Car 1 巡逻");
    alarm.set_dlng(121.475);
    alarm.set_dlat(31.2354);
    return alarm.SerializeAsString();
}

std::string broadcastNotice() {
    tesslar::MemberSendBroadcast bc;
    bc.set_uibctype(3);
    bc.set_cmsg("Road closed at the bridge");
    bc.set_cname("Car 1 巡逻");
    bc.set_dlng(121.475);
    bc.set_dlat(31.2354);
    return bc.SerializeAsString();
}

void BM_LoginAck_Tesslar(benchmark::State& state) {
    // The decoder prints a diagnostic line per login: send it to /dev/null while
    // timing, then give the report its standard output back.
    std::fflush(stdout);
    // Keeps a duplicate of the real standard output so it can be put back after timing.
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    const std::string body = loginReply();
    LoginRecord login{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            proto_unpack_login_ack(&login, bytes(body), static_cast<uint32_t>(body.size())));
    }
    // Flushes lines buffered during timing so they go to /dev/null and not to the restored output.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(devNull);
}

void BM_Notices_Tesslar(benchmark::State& state) {
    const std::string alarm = alarmNotice();
    const std::string broadcast = broadcastNotice();
    double lat = 0;
    double lng = 0;
    // The alarm decoder writes the name into this 40-byte buffer, and both buffers are reused each
    // pass.
    char name[40];
    BroadcastRecord bc{};
    for (auto _ : state) {
        proto_unpack_member_report_alarm(bytes(alarm), static_cast<uint32_t>(alarm.size()), &lat,
                                         &lng, name);
        proto_unpack_member_send_broadcast(bytes(broadcast),
                                           static_cast<uint32_t>(broadcast.size()), &bc);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(&bc);
    }
}

void BM_TempCall_Tesslar(benchmark::State& state) {
    std::vector<uint32_t> ids(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<uint32_t>(100000 + i);
    }
    // The buffer is sized at 6 bytes per id plus TESSLAR_FRAME_OVERHEAD. The builder's return of 0
    // is treated as failure below.
    std::vector<unsigned char> out(ids.size() * 6 + TESSLAR_FRAME_OVERHEAD);
    for (auto _ : state) {
        const int32_t n =
            tesslar_make_temp_call_packet_sized(ids.data(), static_cast<uint32_t>(ids.size()),
                                                out.data(), static_cast<uint32_t>(out.size()));
        if (n == 0) {
            state.SkipWithError("build failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The message is filled once outside the loop, so only serialisation is timed. The output string
// is reused each pass.
void BM_TempCall_ProtobufSerialize(benchmark::State& state) {
    tesslar::TempCall call;
    for (int64_t i = 0; i < state.range(0); ++i) {
        call.add_userids(static_cast<uint32_t>(100000 + i));
    }
    std::string out;
    for (auto _ : state) {
        call.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Crc(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
    uint32_t x = 1;
    // A fixed-seed generator fills the buffer, so every run checksums the same bytes.
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VRN_CRC(data.data(), static_cast<uint32_t>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// 1000, 10000 and 50000 members make 10, 100 and 500 groups.
BENCHMARK(BM_MemberReply_Tesslar)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberReply_Protobuf)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemberReply_ProtobufReused)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReply_Tesslar)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReply_Protobuf)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReply_ProtobufReused)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginAck_Tesslar);
BENCHMARK(BM_Notices_Tesslar);
BENCHMARK(BM_TempCall_Tesslar)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TempCall_ProtobufSerialize)->Arg(10000)->Unit(benchmark::kMicrosecond);
// Checksums 1 MiB per pass.
BENCHMARK(BM_Crc)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
