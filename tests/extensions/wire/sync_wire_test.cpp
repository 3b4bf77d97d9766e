// SYNC on the wire, in both byte orders: counters, Awaits holding their clients, alarms and
// their AlarmNotify, SERVERTIME on the manual clock, priorities, the requests' errors, and the
// extension as it comes back after a reset.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/extensions/wire/extension_wire.h"

namespace extwire {
namespace {

// Core protocol error codes, the same on any X server. The extension's own Counter and Alarm
// errors are not here because their numbers depend on the base the server hands out, so the tests
// compute them from sync.FirstError().
constexpr int BadRequestCode = 1;
constexpr int BadValueCode = 2;
constexpr int BadMatchCode = 8;
constexpr int BadAccessCode = 10;
constexpr int BadIDChoiceCode = 14;
constexpr int BadLengthCode = 16;

// Value types, then test types, as they go over the wire. Absolute compares the counter with the
// value itself, while Relative first adds the counter's current value. The value and test types
// share small numbers, so a mixed-up argument would still compile.
constexpr std::uint32_t Absolute = 0;
constexpr std::uint32_t Relative = 1;
constexpr std::uint32_t PositiveTransition = 0;
constexpr std::uint32_t PositiveComparison = 2;
constexpr std::uint32_t NegativeComparison = 3;

// Bits of the alarm value mask. On the wire the values follow the mask in the order of rising
// bits, which is why calls on AlarmValues must be chained in this order.
constexpr std::uint32_t CounterBit = 1;
constexpr std::uint32_t ValueTypeBit = 2;
constexpr std::uint32_t ValueBit = 4;
constexpr std::uint32_t TestTypeBit = 8;
constexpr std::uint32_t DeltaBit = 16;
constexpr std::uint32_t EventsBit = 32;

// Alarm states as QueryAlarm and AlarmNotify carry them. The third state, Destroyed, is written as
// a plain 2 where it is tested.
constexpr std::uint8_t Active = 0;
constexpr std::uint8_t Inactive = 1;

// The cast to unsigned before the shift brings in zero bits instead of copies of the sign, and
// INT64_MIN gives 0x80000000. For -5 the high word is 0xFFFFFFFF.
std::uint32_t High(std::int64_t value)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
}

// Narrowing to 32 bits keeps the value modulo 2^32, so -5 gives 0xFFFFFFFB; together with High it
// restores the full signed value in Value64.
std::uint32_t Low(std::int64_t value)
{
    return static_cast<std::uint32_t>(value);
}

// One condition of an Await, with its fields in wire order so that tests can write it as a braced
// list. Fields left out keep their defaults: {{counter}} waits for the counter to be at least 0
// and reports with threshold 0. Await turns it into seven 32-bit words.
struct Condition {
    std::uint32_t counter = 0;
    std::uint32_t valueType = Absolute;
    std::int64_t value = 0;
    std::uint32_t testType = PositiveComparison;
    std::int64_t threshold = 0;
};

// Builds the value mask and the value list of CreateAlarm and ChangeAlarm side by side, so the two
// agree on which values are present. Counter(c).Value(100).TestType(2).Delta(10) gives mask 1 + 4
// + 8 + 16 = 29 and six words, as the two 64-bit values take two words each.
struct AlarmValues {
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> words;

    AlarmValues& Counter(std::uint32_t id) { return Add(CounterBit, {id}); }
    AlarmValues& ValueType(std::uint32_t type) { return Add(ValueTypeBit, {type}); }
    // A single mask bit covers both words, high word first; Delta does the same.
    AlarmValues& Value(std::int64_t value) { return Add(ValueBit, {High(value), Low(value)}); }
    AlarmValues& TestType(std::uint32_t type) { return Add(TestTypeBit, {type}); }
    AlarmValues& Delta(std::int64_t delta) { return Add(DeltaBit, {High(delta), Low(delta)}); }
    AlarmValues& Events(std::uint32_t on) { return Add(EventsBit, {on}); }

    // Bits are added lowest first, as their values follow each other.
    AlarmValues& Add(std::uint32_t bit, std::vector<std::uint32_t> values)
    {
        // Nothing checks the bit against the number of words, which lets a test call Add directly
        // with bits the protocol does not define, such as 64.
        mask |= bit;
        words.insert(words.end(), values.begin(), values.end());
        return *this;
    }
};

// A decoded CounterNotify or AlarmNotify.
struct Notify {
    // Starts at -1, which neither event uses; CounterNotify is 0 and AlarmNotify is 1.
    int kind = -1;
    // The counter's id for a CounterNotify, the alarm's id for an AlarmNotify.
    std::uint32_t id = 0;
    std::int64_t first = 0;  // CounterNotify: wait value; AlarmNotify: counter value
    std::int64_t second = 0;  // CounterNotify: counter value; AlarmNotify: alarm value
    // How many CounterNotify events of the same Await are still to come, so the last one has 0. It
    // stays 0 for an AlarmNotify, which has no such field.
    std::uint16_t count = 0;
    std::uint8_t last = 0;  // CounterNotify: destroyed; AlarmNotify: state
};

// Fixture that builds SYNC requests by hand and decodes the answers by offset. A test opens its
// sessions with OpenWithSync before it uses any other helper, because that call fills in the
// opcodes, the event and error bases and the session's id base. The request builders take the
// RawClient that will send the bytes, since it decides the byte order.
class Sync : public ExtensionWireTest {
protected:
    // Looks the extension up again on each call, so a session opened after a server reset works
    // with fresh numbers. The id base is stored under the session's address; when a new session
    // lands on the address of a closed one, the assignment replaces the stale entry.
    std::unique_ptr<Session> OpenWithSync(char order = 'l')
    {
        ovx::test::SetupAnswer answer;
        auto session = Open(order, &answer);
        sync = Extension(*session, "sync");
        idBases[session.get()] = answer.idBase;
        return session;
    }

    // The session must come from OpenWithSync: for an unknown one operator[] would quietly insert
    // base 0 and the id would lie outside the client's range. The number n has to fit in the bits
    // below the base.
    std::uint32_t Id(Session& session, std::uint32_t n) { return idBases[&session] | n; }

    // Builds a request made of nothing but 32-bit words after the four-byte header, which holds
    // the major opcode, the minor opcode and the length in units of four bytes. The header itself
    // is one unit, hence 1 + words.size().
    Bytes Plain(const RawClient& raw, const std::string& name, std::vector<std::uint32_t> words) const
    {
        // A list too long for the 16-bit length is sent through AsBigRequest, which ignores it.
        Bytes request = raw.Request(sync.MajorOpcode(), static_cast<std::uint16_t>(1 + words.size()),
                                    static_cast<std::uint8_t>(sync.MinorOpcode(name)));
        // Sets the true size whatever the length field says. For 10000 Await conditions there are
        // 70000 words: the length field would wrap from 70001 to 4465, yet the buffer must hold
        // all 280004 bytes for the loop below.
        request.resize(4 + words.size() * 4, 0);
        for (std::size_t i = 0; i < words.size(); ++i)
            raw.Put32(request, 4 + i * 4, words[i]);
        return request;
    }

    // The high word goes first in both byte orders; only the bytes inside each word change places.
    // SetCounter and ChangeCounter share this layout.
    Bytes CreateCounter(const RawClient& raw, std::uint32_t id, std::int64_t value) const
    {
        return Plain(raw, "CreateCounter", {id, High(value), Low(value)});
    }
    Bytes SetCounter(const RawClient& raw, std::uint32_t id, std::int64_t value) const
    {
        return Plain(raw, "SetCounter", {id, High(value), Low(value)});
    }
    // The amount is signed, so counting down by one sends 0xFFFFFFFF in both words.
    Bytes ChangeCounter(const RawClient& raw, std::uint32_t id, std::int64_t amount) const
    {
        return Plain(raw, "ChangeCounter", {id, High(amount), Low(amount)});
    }
    // The request has no count field, so the number of conditions follows from its length alone:
    // one unit of header and seven for each condition. An empty list gives a request of one unit,
    // which ErrorsCarryTheirValues expects to be refused with BadValue.
    Bytes Await(const RawClient& raw, const std::vector<Condition>& conditions) const
    {
        std::vector<std::uint32_t> words;
        for (const Condition& c : conditions) {
            words.insert(words.end(), {c.counter, c.valueType, High(c.value), Low(c.value), c.testType,
                                       High(c.threshold), Low(c.threshold)});
        }
        return Plain(raw, "Await", words);
    }
    // CreateAlarm and ChangeAlarm have the same layout: the id, the mask, then the values the mask
    // announces. The length is three units plus the value words, so an empty AlarmValues still
    // makes a well-formed request of three units.
    Bytes Alarm(const RawClient& raw, const std::string& name, std::uint32_t id, const AlarmValues& values) const
    {
        std::vector<std::uint32_t> words = {id, values.mask};
        words.insert(words.end(), values.words.begin(), values.words.end());
        return Plain(raw, name, words);
    }

    // sync.xml's 64-bit values are of a type the layout reader does not follow into the
    // extension's own namespace, so the answers are read by their offsets.
    static std::int64_t Value64(const RawClient& raw, const Bytes& bytes, std::size_t offset)
    {
        // Keeps both reads inside the buffer. A missing or short answer comes out as 0, the same
        // as a real zero, so callers check the error or the size as well.
        if (bytes.size() < offset + 8)
            return 0;
        // The high word is widened before the shift, and the low word is unsigned, so its top bit
        // does not spread into the upper half. 0xFFFFFFFF and 0xFFFFFFFB become -5.
        return static_cast<std::int64_t>((std::uint64_t{raw.Get32(bytes, offset)} << 32) |
                                         raw.Get32(bytes, offset + 4));
    }

    // A failed query is recorded as a test failure but still returns a number, 0 when there is no
    // reply to read, so the test runs on.
    std::int64_t QueryCounter(Session& session, std::uint32_t id)
    {
        const Outcome outcome = session.Run(Plain(session.Raw(), "QueryCounter", {id}));
        EXPECT_EQ(outcome.error, 0);
        return Value64(session.Raw(), outcome.reply, 8);
    }

    // The decoded reply of QueryAlarm. All fields stay 0 when the reply has the wrong size.
    struct AlarmAttributes {
        std::uint32_t counter = 0;
        std::uint32_t valueType = 0;
        std::int64_t value = 0;
        std::uint32_t testType = 0;
        std::int64_t delta = 0;
        std::uint8_t events = 0;
        std::uint8_t state = 0;
    };

    // Reads the alarm as the asking session sees it; the events field belongs to that client's own
    // selection and not to the alarm as a whole.
    AlarmAttributes QueryAlarm(Session& session, std::uint32_t id)
    {
        const Outcome outcome = session.Run(Plain(session.Raw(), "QueryAlarm", {id}));
        EXPECT_EQ(outcome.error, 0);
        AlarmAttributes attributes;
        const RawClient& raw = session.Raw();
        // The size is settled before any field is read, because the single-byte reads at offsets
        // 36 and 37 have no bounds check of their own.
        if (outcome.reply.size() != 40) {
            ADD_FAILURE() << "QueryAlarm reply of " << outcome.reply.size() << " bytes";
            return attributes;
        }
        // A reply's length field counts the four-byte units beyond the first 32 bytes, so 40 bytes
        // give (40 - 32) / 4 = 2.
        EXPECT_EQ(raw.Get32(outcome.reply, 4), 2u);
        attributes.counter = raw.Get32(outcome.reply, 8);
        attributes.valueType = raw.Get32(outcome.reply, 12);
        attributes.value = Value64(raw, outcome.reply, 16);
        attributes.testType = raw.Get32(outcome.reply, 24);
        attributes.delta = Value64(raw, outcome.reply, 28);
        attributes.events = outcome.reply[36];
        attributes.state = outcome.reply[37];
        return attributes;
    }

    // Decodes events in the byte order of the session that received them, so the events must come
    // from that same session. Anything that is not a SYNC event is reported and left out, which
    // also makes the caller's check on the number of events fail.
    std::vector<Notify> Notifies(Session& session, const std::vector<Bytes>& events)
    {
        const RawClient& raw = session.Raw();
        std::vector<Notify> notifies;
        for (const Bytes& event : events) {
            // The top bit of an event's first byte marks one sent by SendEvent and is masked off.
            // Subtracting the extension's event base leaves 0 for CounterNotify and 1 for
            // AlarmNotify; a reply or an error packet falls outside both.
            const int code = (event[0] & 0x7F) - sync.FirstEvent();
            if (code != 0 && code != 1) {
                ADD_FAILURE() << "not a SYNC event: " << int(event[0]);
                continue;
            }
            Notify notify;
            notify.kind = event[1];
            // SYNC repeats the kind in byte 1, and the two must agree.
            EXPECT_EQ(notify.kind, code);
            notify.id = raw.Get32(event, 4);
            notify.first = Value64(raw, event, 8);
            notify.second = Value64(raw, event, 16);
            // Both events share their layout up to the second value at 16 and a timestamp at 24,
            // which is not decoded. From byte 28 they differ: a 16-bit count and the destroyed
            // flag at 30 in one, the alarm's state in the other.
            if (code == 0) {
                notify.count = raw.Get16(event, 28);
                notify.last = event[30];
            } else {
                notify.last = event[28];
            }
            notifies.push_back(notify);
        }
        return notifies;
    }

    // Whether an answer comes within the time.
    static bool Answers(Session& session, Bytes* answer, int milliseconds)
    {
        // False means that nothing came in time, which the tests use as the sign that a client is
        // held or that no event was sent. Such waits are kept short, while the waits for something
        // expected allow 5000 ms.
        return session.Raw().ReadAnswer(answer, milliseconds);
    }

    // The SERVERTIME counter's id, from ListSystemCounters.
    std::uint32_t ServerTime(Session& session)
    {
        const Outcome outcome = session.Run(Plain(session.Raw(), "ListSystemCounters", {}));
        EXPECT_GE(outcome.reply.size(), 36u);
        // The fixed part of the reply takes 32 bytes, and the first listed counter begins there
        // with its id. This relies on SERVERTIME being the first one listed. A short reply gives
        // 0, which names no counter.
        return outcome.reply.size() >= 36 ? session.Raw().Get32(outcome.reply, 32) : 0;
    }

    // Opcodes and bases from the latest OpenWithSync, shared by all sessions of the test; a server
    // gives each client the same numbers.
    ExtensionProtocol sync;
    // The session pointers serve only as keys. Nothing here owns a session or removes an entry
    // when one closes.
    std::map<Session*, std::uint32_t> idBases;
};

TEST_F(Sync, InitializeAnswersThreePointZeroAndListsServerTimeInTwentyFourBytes)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithSync(order);
        RawClient& raw = session->Raw();
        // Written by hand because Initialize carries two single bytes and not words: the wanted
        // major version in byte 4 and the minor in byte 5. The client asks for 3.1 and the server
        // must answer with its own 3.0.
        Bytes initialize = raw.Request(sync.MajorOpcode(), 2, 0);
        initialize[4] = 3;
        initialize[5] = 1;
        const Outcome version = session->Run(initialize);
        ASSERT_EQ(version.reply.size(), 32u);
        EXPECT_EQ(version.reply[8], 3);
        EXPECT_EQ(version.reply[9], 0);

        const Outcome list = session->Run(Plain(raw, "ListSystemCounters", {}));
        // One entry takes 4 bytes of id, 8 of resolution, 2 of name length and 10 of name. That
        // makes 24, already a multiple of four, so no padding follows.
        ASSERT_EQ(list.reply.size(), 32u + 24u);
        // The 24 bytes past the fixed part are six units, and the next check expects one counter
        // in the list.
        EXPECT_EQ(raw.Get32(list.reply, 4), 6u);
        EXPECT_EQ(raw.Get32(list.reply, 8), 1u);
        // The resolution is a 64-bit value with its high word first, so 0 and 4 mean 4
        // milliseconds.
        EXPECT_EQ(raw.Get32(list.reply, 36), 0u);
        EXPECT_EQ(raw.Get32(list.reply, 40), 4u);
        EXPECT_EQ(raw.Get16(list.reply, 44), 10u);
        // The name starts 14 bytes into the entry, at 32 + 14 = 46. The size asserted above keeps
        // these iterators inside the reply.
        EXPECT_EQ(std::string(list.reply.begin() + 46, list.reply.begin() + 56), "SERVERTIME");
    }
}

TEST_F(Sync, XdpyinfoShowsVersionThreeAndServerTimeWithResolutionFour)
{
    StartServer();
    // Runs a stock client against the server, so the replies are also read by a decoder this
    // fixture does not share. The expected strings follow xdpyinfo's own wording and spacing.
    const wire::ToolOutput output = wire::RunClientTool(server->Display(), "xdpyinfo -ext SYNC");
    EXPECT_EQ(output.status, 0) << output.text;
    EXPECT_NE(output.text.find("SYNC version 3.0"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("system counters: 1"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("SERVERTIME"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("resolution_lo: 4  resolution_hi: 0"), std::string::npos) << output.text;
}

TEST_F(Sync, EveryFixedLengthRequestOneUnitLongerOrShorterIsBadLength)
{
    StartServer();
    // Lengths in four-byte units, header included. Await, CreateAlarm and ChangeAlarm are absent
    // because their length depends on their contents;
    // LengthsThatDoNotMatchTheirContentsAreBadLength covers them.
    const std::pair<const char*, std::uint16_t> requests[] = {{"Initialize", 2},     {"ListSystemCounters", 1},
                                                              {"CreateCounter", 4},  {"SetCounter", 4},
                                                              {"ChangeCounter", 4},  {"QueryCounter", 2},
                                                              {"DestroyCounter", 2}, {"QueryAlarm", 2},
                                                              {"DestroyAlarm", 2},   {"SetPriority", 3},
                                                              {"GetPriority", 2}};
    for (const char order : {'l', 'B'}) {
        auto session = OpenWithSync(order);
        RawClient& raw = session->Raw();
        for (const auto& [name, units] : requests) {
            SCOPED_TRACE(std::string(name) + " order " + order);
            const Bytes request =
                raw.Request(sync.MajorOpcode(), units, static_cast<std::uint8_t>(sync.MinorOpcode(name)));
            // For ListSystemCounters the shorter form has length 0. That would announce an
            // extended length once BIG-REQUESTS is enabled, but this session has not enabled it,
            // so BadLength is due here too.
            for (const int delta : {-1, 1}) {
                const Outcome outcome =
                    session->Run(WithUnits(raw, request, static_cast<std::uint16_t>(units + delta)));
                EXPECT_EQ(outcome.error, BadLengthCode) << delta;
                // An error names the request it answers, which shows that it belongs to this one
                // and not to an earlier one.
                EXPECT_EQ(outcome.majorOpcode, sync.MajorOpcode());
                EXPECT_EQ(outcome.minorOpcode, sync.MinorOpcode(name));
            }
        }
        // SYNC 3.0 numbers its requests 0 to 13, so 14 is the first unknown one.
        const Outcome unknown = session->Run(raw.Request(sync.MajorOpcode(), 1, 14));
        EXPECT_EQ(unknown.error, BadRequestCode);
    }
}

TEST_F(Sync, ErrorsCarryTheirValues)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithSync(order);
        RawClient& raw = session->Raw();
        const std::uint32_t counter = Id(*session, 1);
        const std::uint32_t alarm = Id(*session, 2);
        // Lies in the client's own id range but is not created by this test, so the error can only
        // come from the missing object.
        const std::uint32_t missing = Id(*session, 99);
        const std::uint32_t serverTime = ServerTime(*session);
        ASSERT_EQ(session->Run(CreateCounter(raw, counter, 0)).error, 0);
        // The extension's errors count from its base: Counter is the first and Alarm the second.
        const int counterError = sync.FirstError();
        const int alarmError = sync.FirstError() + 1;
        struct Case {
            const char* what;
            Bytes request;
            int error;
            std::uint32_t value;
        };
        // The rows run in order on one session and share its ids. Each CreateAlarm row must fail
        // and leave the alarm id free, otherwise a later row would meet an id already taken
        // instead of the error it names.
        const Case cases[] = {
            {"query a missing counter", Plain(raw, "QueryCounter", {missing}), counterError, missing},
            {"set a missing counter", SetCounter(raw, missing, 1), counterError, missing},
            {"destroy a missing counter", Plain(raw, "DestroyCounter", {missing}), counterError, missing},
            {"query a missing alarm", Plain(raw, "QueryAlarm", {missing}), alarmError, missing},
            {"change a missing alarm", Alarm(raw, "ChangeAlarm", missing, {}), alarmError, missing},
            {"destroy a missing alarm", Plain(raw, "DestroyAlarm", {missing}), alarmError, missing},
            {"set SERVERTIME", SetCounter(raw, serverTime, 1), BadAccessCode, serverTime},
            {"change SERVERTIME", ChangeCounter(raw, serverTime, 1), BadAccessCode, serverTime},
            {"destroy SERVERTIME", Plain(raw, "DestroyCounter", {serverTime}), BadAccessCode, serverTime},
            {"a counter id taken", CreateCounter(raw, counter, 0), BadIDChoiceCode, counter},
            {"an Await without conditions", Plain(raw, "Await", {}), BadValueCode, 0},
            {"an Await on counter 0", Await(raw, {{0}}), counterError, 0},
            {"an Await on a missing counter", Await(raw, {{missing}}), counterError, missing},
            {"an Await of value type 2", Await(raw, {{counter, 2}}), BadValueCode, 2},
            {"an Await of test type 4", Await(raw, {{counter, Absolute, 0, 4}}), BadValueCode, 4},
            {"an alarm on a missing counter", Alarm(raw, "CreateAlarm", alarm, AlarmValues().Counter(missing)),
             counterError, missing},
            // The error value is the mask's bits above the unknown one.
            {"an alarm of mask bit 64", Alarm(raw, "CreateAlarm", alarm, AlarmValues().Add(64, {0})), BadValueCode, 0},
            {"an alarm of mask bits 64 and 256", Alarm(raw, "CreateAlarm", alarm, AlarmValues().Add(64 | 256, {0, 0})),
             BadValueCode, 256},
            {"an alarm of events 2", Alarm(raw, "CreateAlarm", alarm, AlarmValues().Events(2)), BadValueCode, 2},
            {"an alarm of value type 2", Alarm(raw, "CreateAlarm", alarm, AlarmValues().ValueType(2)), BadValueCode,
             2},
            {"a relative alarm without a counter", Alarm(raw, "CreateAlarm", alarm, AlarmValues().ValueType(Relative)),
             BadMatchCode, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Outcome outcome = session->Run(c.request);
            EXPECT_EQ(outcome.error, c.error);
            // The value is compared for the errors that report one; for the BadMatch row only the
            // error code counts.
            if (c.error != BadMatchCode) {
                EXPECT_EQ(outcome.badValue, c.value);
            }
        }
        // None of the failed alarms was kept, and the Awaits left the client reading.
        EXPECT_EQ(session->Run(Plain(raw, "QueryAlarm", {alarm})).error, alarmError);
    }
}

TEST_F(Sync, LengthsThatDoNotMatchTheirContentsAreBadLength)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithSync(order);
        RawClient& raw = session->Raw();
        const std::uint32_t counter = Id(*session, 1);
        const std::uint32_t alarm = Id(*session, 2);
        ASSERT_EQ(session->Run(CreateCounter(raw, counter, 0)).error, 0);
        // One condition makes 1 + 7 = 8 units. With 9 or 7 the part after the header is no longer
        // a multiple of seven words.
        const Bytes await = Await(raw, {{counter}});
        EXPECT_EQ(session->Run(WithUnits(raw, await, 9)).error, BadLengthCode) << "1 + 7 + 1 units";
        EXPECT_EQ(session->Run(WithUnits(raw, await, 7)).error, BadLengthCode);
        // Header, id, mask, one word for the counter and two for the delta make six units, so 5
        // cuts the delta in half and 7 leaves a word that no mask bit claims.
        const Bytes create = Alarm(raw, "CreateAlarm", alarm, AlarmValues().Counter(counter).Delta(1));
        EXPECT_EQ(session->Run(WithUnits(raw, create, 5)).error, BadLengthCode) << "shorter than the mask";
        EXPECT_EQ(session->Run(WithUnits(raw, create, 7)).error, BadLengthCode) << "longer than the mask";
        // Two units end after the id, before the mask that would say how long the request should
        // be.
        EXPECT_EQ(session->Run(WithUnits(raw, create, 2)).error, BadLengthCode);
        // The same bytes at their true length succeed, which also shows that the refused attempts
        // did not use up the id.
        EXPECT_EQ(session->Run(create).error, 0);
        // Three units and a 64-bit value make five, so 4 and 6 are each one off.
        const Bytes change = Alarm(raw, "ChangeAlarm", alarm, AlarmValues().Value(5));
        EXPECT_EQ(session->Run(WithUnits(raw, change, 4)).error, BadLengthCode);
        EXPECT_EQ(session->Run(WithUnits(raw, change, 6)).error, BadLengthCode);
        EXPECT_EQ(session->Run(change).error, 0);
    }
}

TEST_F(Sync, CounterArithmeticAndAwaitEdgeCases)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithSync(order);
        RawClient& raw = session->Raw();
        const std::uint32_t counter = Id(*session, 1);

        // Starts at the largest value so that adding 1 overflows. The change must be refused as a
        // whole: the query afterwards still finds INT64_MAX, not a wrapped value.
        ASSERT_EQ(session->Run(CreateCounter(raw, counter, INT64_MAX)).error, 0);
        const Outcome overflow = session->Run(ChangeCounter(raw, counter, 1));
        EXPECT_EQ(overflow.error, BadValueCode);
        EXPECT_EQ(overflow.badValue, 0u) << "the amount's high word";
        EXPECT_EQ(QueryCounter(*session, counter), INT64_MAX);
        EXPECT_EQ(session->Run(ChangeCounter(raw, counter, -1)).error, 0);
        EXPECT_EQ(QueryCounter(*session, counter), INT64_MAX - 1);
        // The same at the lower end, where subtracting 1 from INT64_MIN must fail and leave the
        // counter as it was.
        EXPECT_EQ(session->Run(SetCounter(raw, counter, INT64_MIN)).error, 0);
        EXPECT_EQ(session->Run(ChangeCounter(raw, counter, -1)).error, BadValueCode);
        EXPECT_EQ(QueryCounter(*session, counter), INT64_MIN);

        // Met at once: the client goes on, one CounterNotify of count 0.
        ASSERT_EQ(session->Run(SetCounter(raw, counter, 7)).error, 0);
        // The counter is 7 and the wait value 7, so the comparison holds, and their difference of
        // 0 reaches the threshold 0, which is what makes the event due.
        Outcome met = session->Run(Await(raw, {{counter, Absolute, 7, PositiveComparison, 0}}));
        EXPECT_EQ(met.error, 0);
        std::vector<Notify> notifies = Notifies(*session, met.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].kind, 0);
        EXPECT_EQ(notifies[0].id, counter);
        EXPECT_EQ(notifies[0].first, 7);
        EXPECT_EQ(notifies[0].second, 7);
        EXPECT_EQ(notifies[0].count, 0u);
        EXPECT_EQ(notifies[0].last, 0u);

        // Met, but below the threshold: no event.
        met = session->Run(Await(raw, {{counter, Absolute, 7, PositiveComparison, 1}}));
        EXPECT_EQ(met.error, 0);
        EXPECT_TRUE(met.events.empty());

        // Relative at 10 with 5 tests against 15.
        ASSERT_EQ(session->Run(SetCounter(raw, counter, 10)).error, 0);
        // The counter is changed from a second session, as the first can get no request of its own
        // served while its Await holds it.
        auto other = OpenWithSync(order);
        // With INT64_MIN as threshold any difference is large enough, so the event is due whenever
        // the Await ends.
        ASSERT_TRUE(session->Send(Await(raw, {{counter, Relative, 5, PositiveComparison, INT64_MIN}})));
        // A marker queued behind the Await. Its reply can come only after the server lets the
        // client go on, so silence means the client is held, and the reply's place after the
        // events shows the order.
        ASSERT_TRUE(session->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(Answers(*session, &answer, 200)) << "held";
        ASSERT_EQ(other->Run(SetCounter(other->Raw(), counter, 14)).error, 0);
        EXPECT_FALSE(Answers(*session, &answer, 200)) << "14 is below 15";
        ASSERT_EQ(other->Run(SetCounter(other->Raw(), counter, 15)).error, 0);
        ASSERT_TRUE(Answers(*session, &answer, 5000));
        notifies = Notifies(*session, {answer});
        ASSERT_EQ(notifies.size(), 1u);
        // The event carries the resolved wait value, 10 + 5 = 15, and not the 5 that was sent.
        EXPECT_EQ(notifies[0].first, 15);
        EXPECT_EQ(notifies[0].second, 15);
        ASSERT_TRUE(Answers(*session, &answer, 5000));
        // A first byte of 1 marks a reply; errors have 0 and events start at 2.
        EXPECT_EQ(answer[0], 1) << "the held request's reply";
    }
}

TEST_F(Sync, DestroyingTheCounterUnderAnAwaitWakesItWithDestroyedEvents)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithSync(order);
        auto waiter = OpenWithSync(order);
        const std::uint32_t counter = Id(*owner, 1);
        ASSERT_EQ(owner->Run(CreateCounter(owner->Raw(), counter, 0)).error, 0);
        RawClient& raw = waiter->Raw();
        // Three conditions on one counter, then one on a second counter that stays.
        const std::uint32_t second = Id(*owner, 2);
        ASSERT_EQ(owner->Run(CreateCounter(owner->Raw(), second, 0)).error, 0);
        // All four conditions are unmet at 0, so the client is held. The one on the second counter
        // has threshold 0 against a difference of 0 - 10 = -10 and earns no event when the Await
        // ends, which leaves three events for four conditions.
        ASSERT_TRUE(waiter->Send(Await(raw, {{counter, Absolute, 10, PositiveComparison, INT64_MIN},
                                             {counter, Absolute, 20, PositiveTransition, INT64_MIN},
                                             {second, Absolute, 10, PositiveComparison, 0},
                                             {counter, Absolute, 30, PositiveComparison, INT64_MIN}})));
        ASSERT_TRUE(waiter->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(Answers(*waiter, &answer, 200));
        ASSERT_EQ(owner->Run(Plain(owner->Raw(), "DestroyCounter", {counter})).error, 0);
        std::vector<Bytes> events;
        // Exactly three answers are read as events; the one after them has to be the marker's
        // reply, so a fourth event would show up there.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Answers(*waiter, &answer, 5000));
            events.push_back(answer);
        }
        const std::vector<Notify> notifies = Notifies(*waiter, events);
        ASSERT_EQ(notifies.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(notifies[i].id, counter);
            // The count tells how many events follow: 2, then 1, then 0.
            EXPECT_EQ(notifies[i].count, 2 - i);
            EXPECT_EQ(notifies[i].last, 1u) << "destroyed";
        }
        ASSERT_TRUE(Answers(*waiter, &answer, 5000));
        EXPECT_EQ(answer[0], 1);
        // The condition on the second counter went with the Await.
        ASSERT_EQ(owner->Run(SetCounter(owner->Raw(), second, 50)).error, 0);
        EXPECT_FALSE(Answers(*waiter, &answer, 100));
    }
}

TEST_F(Sync, OneSetCounterMeetingSeveralConditionsOfOneAwaitEndsItOnce)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        // Ending the Await takes away triggers that the same SetCounter has yet to look at, one
        // more in the first round and two more in the second.
        for (const int conditions : {2, 3}) {
            SCOPED_TRACE(std::string(1, order) + " conditions " + std::to_string(conditions));
            auto owner = OpenWithSync(order);
            auto waiter = OpenWithSync(order);
            const std::uint32_t counter = Id(*owner, 1);
            ASSERT_EQ(owner->Run(CreateCounter(owner->Raw(), counter, 0)).error, 0);
            std::vector<Condition> list;
            for (int i = 0; i < conditions; ++i)
                list.push_back({counter, Absolute, 1 + i, PositiveComparison, 0});
            // The test need not wait until the client is held: whichever request the server takes
            // first, the counter ends at 100, where the conditions 1, 2 and 3 are all met.
            ASSERT_TRUE(waiter->Send(Await(waiter->Raw(), list)));
            ASSERT_TRUE(waiter->Send(CoreRequest(waiter->Raw(), "GetInputFocus")));
            ASSERT_EQ(owner->Run(SetCounter(owner->Raw(), counter, 100)).error, 0);
            std::vector<Bytes> events;
            Bytes answer;
            // Collects events up to the marker's reply. Reading on until then, instead of stopping
            // at the expected number, also catches an event too many.
            while (Answers(*waiter, &answer, 5000) && answer[0] != 1)
                events.push_back(answer);
            EXPECT_EQ(answer[0], 1);
            // With threshold 0 each met condition reports: 100 is 99, 98 and 97 above the wait
            // values.
            EXPECT_EQ(Notifies(*waiter, events).size(), static_cast<std::size_t>(conditions));
            // The counter lost every trigger of the Await.
            ASSERT_EQ(owner->Run(SetCounter(owner->Raw(), counter, 0)).error, 0);
            // Falling to 0 and rising again would meet the old conditions once more, so the
            // silence after this shows that none was left behind.
            ASSERT_EQ(owner->Run(SetCounter(owner->Raw(), counter, 200)).error, 0);
            EXPECT_FALSE(Answers(*waiter, &answer, 100));
        }
    }
}

TEST_F(Sync, ABigAwaitOfTenThousandConditionsOnOneCounterEndsOnce)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithSync(order);
        auto waiter = OpenWithSync(order);
        RawClient& raw = waiter->Raw();
        // BIG-REQUESTS must be enabled on this very connection before the long Await is sent,
        // because an extended length is read as such only after that.
        const ExtensionProtocol bigreq = Extension(*waiter, "bigreq");
        ASSERT_EQ(waiter->Run(bigreq.Request(raw, "Enable")).error, 0);
        const std::uint32_t counter = Id(*owner, 1);
        ASSERT_EQ(owner->Run(CreateCounter(owner->Raw(), counter, 0)).error, 0);
        // More units than a 16-bit length holds; only the last condition is reported.
        constexpr int Count = 10000;
        std::vector<Condition> conditions;
        // The wait values run from 1 to 10000, so the one SetCounter to 10000 meets them all. The
        // differences run from 9999 down to 0: those with threshold INT64_MAX fall short of it,
        // and only the last, 0 against 0, earns an event.
        for (int i = 0; i < Count; ++i)
            conditions.push_back({counter, Absolute, 1 + i, PositiveComparison, i + 1 == Count ? 0 : INT64_MAX});
        ASSERT_TRUE(waiter->Send(AsBigRequest(raw, Await(raw, conditions))));
        ASSERT_TRUE(waiter->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(Answers(*waiter, &answer, 200));
        ASSERT_EQ(owner->Run(SetCounter(owner->Raw(), counter, Count)).error, 0);
        ASSERT_TRUE(Answers(*waiter, &answer, 5000));
        const std::vector<Notify> notifies = Notifies(*waiter, {answer});
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].first, Count);
        EXPECT_EQ(notifies[0].count, 0u);
        // The next answer is already the marker's reply, so the Await sent one event and released
        // the client once.
        ASSERT_TRUE(Answers(*waiter, &answer, 5000));
        EXPECT_EQ(answer[0], 1);
    }
}

TEST_F(Sync, AlarmsStepByTheirDeltaAndRearm)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithSync(order);
        auto watcher = OpenWithSync(order);
        RawClient& raw = owner->Raw();
        const std::uint32_t counter = Id(*owner, 1);
        const std::uint32_t alarm = Id(*owner, 2);
        // Starts 5 below the alarm's value of 100, so creating the alarm fires nothing and the
        // later jump does.
        ASSERT_EQ(owner->Run(CreateCounter(raw, counter, 95)).error, 0);
        Outcome created =
            owner->Run(Alarm(raw, "CreateAlarm", alarm,
                             AlarmValues().Counter(counter).Value(100).TestType(PositiveComparison).Delta(10)));
        EXPECT_EQ(created.error, 0);
        EXPECT_TRUE(created.events.empty());
        // Event selection is kept for each client: this adds the watcher to those who hear of the
        // alarm, while the owner hears of it without having asked.
        ASSERT_EQ(watcher->Run(Alarm(watcher->Raw(), "ChangeAlarm", alarm, AlarmValues().Events(1))).error, 0);

        // Jumps over several steps at once. The alarm fires a single time for 100 and then adds 10
        // until its value is no longer met: 110 and 120 are still within 125, so it comes to rest
        // at 130.
        const Outcome set = owner->Run(SetCounter(raw, counter, 125));
        std::vector<Notify> notifies = Notifies(*owner, set.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].kind, 1);
        EXPECT_EQ(notifies[0].id, alarm);
        EXPECT_EQ(notifies[0].first, 125);
        // The event names the value that fired, 100, and not the stepped value that QueryAlarm
        // shows afterwards.
        EXPECT_EQ(notifies[0].second, 100);
        EXPECT_EQ(notifies[0].last, Active);
        AlarmAttributes query = QueryAlarm(*owner, alarm);
        EXPECT_EQ(query.value, 130);
        EXPECT_EQ(query.valueType, Absolute);
        EXPECT_EQ(query.counter, counter);
        EXPECT_EQ(query.testType, PositiveComparison);
        EXPECT_EQ(query.delta, 10);
        EXPECT_EQ(query.events, 1u);
        EXPECT_EQ(query.state, Active);
        Bytes answer;
        ASSERT_TRUE(Answers(*watcher, &answer, 5000));
        EXPECT_EQ(Notifies(*watcher, {answer}).at(0).second, 100) << "the selecting client too";

        // Delta 0 fires once, an empty change re-arms it.
        const Outcome zero = owner->Run(Alarm(raw, "ChangeAlarm", alarm, AlarmValues().Value(120).Delta(0)));
        // The counter already stands at 125, so the change to 120 fires at once. With a delta of 0
        // the alarm cannot step past the counter and goes Inactive.
        notifies = Notifies(*owner, zero.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].last, Inactive);
        EXPECT_EQ(owner->Run(SetCounter(raw, counter, 140)).events.size(), 0u) << "inactive";
        // The mask is 0 and no value changes, but the alarm is tested again: 140 is at least 120,
        // so it fires and, with its delta still 0, is Inactive again.
        const Outcome rearmed = owner->Run(Alarm(raw, "ChangeAlarm", alarm, AlarmValues()));
        notifies = Notifies(*owner, rearmed.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].second, 120);
        EXPECT_EQ(notifies[0].last, Inactive);

        // A delta must lead the same way as the test. Stepping down under a positive test, or up
        // under a negative one in the next check, would leave the condition met after each step.
        EXPECT_EQ(
            owner->Run(Alarm(raw, "ChangeAlarm", alarm, AlarmValues().TestType(PositiveTransition).Delta(-1))).error,
            BadMatchCode);
        EXPECT_EQ(
            owner->Run(Alarm(raw, "ChangeAlarm", alarm, AlarmValues().TestType(NegativeComparison).Delta(1))).error,
            BadMatchCode);

        // Destroying the counter makes the alarm Inactive, without a counter.
        while (Answers(*watcher, &answer, 100)) {
        }
        // The watcher's earlier events were read off just above, so the next thing it receives
        // belongs to this destruction.
        const Outcome destroyed = owner->Run(Plain(raw, "DestroyCounter", {counter}));
        notifies = Notifies(*owner, destroyed.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].last, Inactive);
        query = QueryAlarm(*owner, alarm);
        // The alarm outlives its counter and can still be queried, with counter 0.
        EXPECT_EQ(query.counter, 0u);
        ASSERT_TRUE(Answers(*watcher, &answer, 5000));

        // Destroying the alarm tells both, state Destroyed.
        const Outcome gone = owner->Run(Plain(raw, "DestroyAlarm", {alarm}));
        // The owner is told although the alarm was Inactive and had no counter any more.
        notifies = Notifies(*owner, gone.events);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].last, 2u);
        ASSERT_TRUE(Answers(*watcher, &answer, 5000));
        EXPECT_EQ(Notifies(*watcher, {answer}).at(0).last, 2u);
    }
}

TEST_F(Sync, PrioritiesAreKeptPerClient)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto first = OpenWithSync(order);
        auto second = OpenWithSync(order);
        RawClient& raw = first->Raw();
        // Priorities are signed, so the word is cast back. The -1000 stands for a reply of the
        // wrong size and differs from all the priorities this test sets.
        auto priority = [&](std::uint32_t id) {
            const Outcome outcome = first->Run(Plain(raw, "GetPriority", {id}));
            EXPECT_EQ(outcome.error, 0);
            return outcome.reply.size() == 32 ? static_cast<std::int32_t>(raw.Get32(outcome.reply, 8)) : -1000;
        };
        // Id 0 names the client that asks.
        EXPECT_EQ(priority(0), 0);
        ASSERT_EQ(first->Run(Plain(raw, "SetPriority", {0, static_cast<std::uint32_t>(-5)})).error, 0);
        EXPECT_EQ(priority(0), -5);
        // A client is named by any id of a resource it owns.
        const std::uint32_t other = Id(*second, 7);
        ASSERT_EQ(second->Run(CreateCounter(second->Raw(), other, 0)).error, 0);
        ASSERT_EQ(first->Run(Plain(raw, "SetPriority", {other, 12})).error, 0);
        EXPECT_EQ(priority(other), 12);
        const std::uint32_t mineId = Id(*first, 1);
        ASSERT_EQ(first->Run(CreateCounter(raw, mineId, 0)).error, 0);
        // Naming the client by one of its own resources reaches the same priority that was set
        // through id 0.
        EXPECT_EQ(priority(mineId), -5);
        // The id lies in the client's own range, yet with no resource behind it there is nothing
        // to name the client by.
        EXPECT_EQ(first->Run(Plain(raw, "GetPriority", {Id(*first, 2)})).error, BadMatchCode) << "no resource";
        const Outcome mine = second->Run(Plain(second->Raw(), "GetPriority", {0}));
        // The second client reads through id 0 what the first one set for it.
        EXPECT_EQ(second->Raw().Get32(mine.reply, 8), 12u);
        // An id under a high base, 419430400 + 1, with no client behind it. Unlike the earlier
        // BadMatch cases, here the error value is checked too.
        const std::uint32_t nobody = (100u << 22) | 1;
        const Outcome missing = first->Run(Plain(raw, "SetPriority", {nobody, 1}));
        EXPECT_EQ(missing.error, BadMatchCode);
        EXPECT_EQ(missing.badValue, nobody);
        EXPECT_EQ(first->Run(Plain(raw, "GetPriority", {nobody})).error, BadMatchCode);
    }
}

TEST_F(Sync, ClientsClosingWithAwaitsAndAlarmsLeaveTheServerSound)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithSync(order);
        const std::uint32_t counter = Id(*owner, 1);
        const std::uint32_t alarm = Id(*owner, 2);
        ASSERT_EQ(owner->Run(CreateCounter(owner->Raw(), counter, 0)).error, 0);
        ASSERT_EQ(owner->Run(Alarm(owner->Raw(), "CreateAlarm", alarm, AlarmValues().Counter(counter).Value(5))).error,
                  0);
        {
            // Awaits, an alarm it owns and one it selects, on the other's counter.
            auto closing = OpenWithSync(order);
            // This client leaves three kinds of ties to another client's counter: its own alarm, a
            // selection on the owner's alarm and an unfinished Await. Leaving the block closes it
            // with all of them in place.
            RawClient& raw = closing->Raw();
            ASSERT_EQ(closing->Run(Alarm(raw, "CreateAlarm", Id(*closing, 1), AlarmValues().Counter(counter).Value(3)))
                          .error,
                      0);
            ASSERT_EQ(closing->Run(Alarm(raw, "ChangeAlarm", alarm, AlarmValues().Events(1))).error, 0);
            ASSERT_TRUE(closing->Send(Await(raw, {{counter, Absolute, 9}, {counter, Absolute, 10}})));
        }
        {
            // An Await on the client's own counter.
            auto closing = OpenWithSync(order);
            RawClient& raw = closing->Raw();
            const std::uint32_t own = Id(*closing, 1);
            ASSERT_EQ(closing->Run(CreateCounter(raw, own, 0)).error, 0);
            // Conditions on its own counter stand before and after one on the owner's. When the
            // client closes, its own counter goes away while the Await that refers to it is still
            // pending.
            ASSERT_TRUE(closing->Send(Await(raw, {{own, Absolute, 1}, {counter, Absolute, 10}, {own, Absolute, 2}})));
            Bytes answer;
            // The silence shows that the Await is held before the client closes.
            EXPECT_FALSE(Answers(*closing, &answer, 100));
        }
        // The server has to notice the closed connections before the next request; without the
        // pause the closed client's alarm could still be there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // 20 is past every value waited for on this counter, 3, 5, 9 and 10, so anything left over
        // from the closed clients would be set off now.
        const Outcome set = owner->Run(SetCounter(owner->Raw(), counter, 20));
        EXPECT_EQ(set.error, 0);
        EXPECT_EQ(Notifies(*owner, set.events).size(), 1u) << "only the owner's alarm is left";
        // Destroying the counter goes through whatever is still attached to it, the owner's alarm
        // among them.
        EXPECT_EQ(owner->Run(Plain(owner->Raw(), "DestroyCounter", {counter})).error, 0);
    }
}

TEST_F(Sync, AfterAResetServerTimeIsBackAndTheOldCountersAreGone)
{
    StartServer();
    std::uint32_t counter = 0;
    {
        // Confined to a block so that the session is closed before the reset; only the counter's
        // id is carried over.
        auto session = OpenWithSync();
        counter = Id(*session, 1);
        ASSERT_EQ(session->Run(CreateCounter(session->Raw(), counter, 4)).error, 0);
        EXPECT_EQ(QueryCounter(*session, counter), 4);
    }
    // SIGHUP makes an X server reset: it drops its clients and resources and initializes its
    // extensions anew, within the same process.
    ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::unique_ptr<Session> session;
    // Up to 100 attempts with 50 ms between them, about five seconds of pauses, while the server
    // comes back.
    for (int attempt = 0; attempt < 100 && session == nullptr; ++attempt) {
        // The bare probe goes first, so a connection refused during the reset costs only another
        // round. A real session is opened once a setup has succeeded, which status 1 stands for.
        RawClient probe;
        ovx::test::SetupAnswer answer;
        if (probe.Connect(server->Port()) && probe.Setup(&answer) && answer.status == 1)
            session = OpenWithSync();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(session, nullptr);
    const std::uint32_t serverTime = ServerTime(*session);
    EXPECT_NE(serverTime, 0u);
    EXPECT_GT(QueryCounter(*session, serverTime), 0);
    // OpenWithSync has looked the extension up again, so this compares with the error base in
    // force after the reset.
    EXPECT_EQ(session->Run(Plain(session->Raw(), "QueryCounter", {counter})).error, sync.FirstError());
    EXPECT_EQ(session->Run(CreateCounter(session->Raw(), Id(*session, 1), 1)).error, 0);
    EXPECT_EQ(QueryCounter(*session, Id(*session, 1)), 1);
}

// The same fixture on a server whose clock moves when told to by AdvanceClock, which lets the
// tests decide when SERVERTIME reaches a value.
class ManualClockSync : public Sync {
protected:
    // The server is started here, before each test body, because the clock has to be chosen in its
    // environment; the tests of this class do not call StartServer themselves.
    void SetUp() override { StartServer({}, {{"XSERVER_CLOCK", "manual"}}); }
};

TEST_F(ManualClockSync, ServerTimeAlarmsAndAwaitsWaitForTheClock)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithSync(order);
        auto watcher = OpenWithSync(order);
        auto waiter = OpenWithSync(order);
        RawClient& raw = owner->Raw();
        const std::uint32_t serverTime = ServerTime(*owner);
        const std::uint32_t alarm = Id(*owner, 1);
        // All later times are offsets from this reading, as the clock's starting value is not
        // known to the test and has moved on by the second byte order.
        const std::int64_t now = QueryCounter(*owner, serverTime);
        // A delta of 0 lets the alarm fire once only. The Await below waits for the same moment,
        // so a single advance has to serve both.
        ASSERT_EQ(
            owner->Run(Alarm(raw, "CreateAlarm", alarm, AlarmValues().Counter(serverTime).Value(now + 1000).Delta(0)))
                .error,
            0);
        ASSERT_EQ(watcher->Run(Alarm(watcher->Raw(), "ChangeAlarm", alarm, AlarmValues().Events(1))).error, 0);
        ASSERT_TRUE(
            waiter->Send(Await(waiter->Raw(), {{serverTime, Absolute, now + 1000, PositiveComparison, INT64_MIN}})));
        ASSERT_TRUE(waiter->Send(CoreRequest(waiter->Raw(), "GetInputFocus")));

        Bytes answer;
        EXPECT_FALSE(Answers(*owner, &answer, 300));
        EXPECT_FALSE(Answers(*waiter, &answer, 10));
        // Half of the 1000 ms, so nothing is due yet, however long the test waits in real time.
        AdvanceClock(500);
        EXPECT_FALSE(Answers(*owner, &answer, 300)) << "half way";
        // Brings the advance to 1100 ms, 100 past the value waited for.
        AdvanceClock(600);
        ASSERT_TRUE(Answers(*owner, &answer, 5000));
        std::vector<Notify> notifies = Notifies(*owner, {answer});
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].id, alarm);
        EXPECT_EQ(notifies[0].second, now + 1000);
        EXPECT_EQ(notifies[0].last, Inactive);
        // The clock jumps past the value, so the counter's reading may be larger than the alarm's
        // value, which itself is reported exactly.
        EXPECT_GE(notifies[0].first, now + 1000);
        ASSERT_TRUE(Answers(*watcher, &answer, 5000));
        EXPECT_EQ(Notifies(*watcher, {answer}).at(0).last, Inactive);
        ASSERT_TRUE(Answers(*waiter, &answer, 5000));
        EXPECT_EQ(Notifies(*waiter, {answer}).at(0).id, serverTime);
        ASSERT_TRUE(Answers(*waiter, &answer, 5000));
        EXPECT_EQ(answer[0], 1);
        EXPECT_FALSE(Answers(*owner, &answer, 200)) << "one AlarmNotify only";
        ASSERT_EQ(owner->Run(Plain(raw, "DestroyAlarm", {alarm})).error, 0);
    }
}


// A stepping alarm on SERVERTIME waits for its next value without the server looking at the
// clock all the while: on the manual clock every look moves the reading by a millisecond, so a
// server that kept waking would bring the next step on by itself.
TEST_F(ManualClockSync, ASteppingServerTimeAlarmWaitsForEachStep)
{
    // Runs in one byte order only, as the subject is when the server wakes and not how it encodes
    // its answers.
    auto owner = OpenWithSync();
    RawClient& raw = owner->Raw();
    const std::uint32_t serverTime = ServerTime(*owner);
    const std::uint32_t alarm = Id(*owner, 1);
    const std::int64_t now = QueryCounter(*owner, serverTime);
    ASSERT_EQ(
        owner->Run(Alarm(raw, "CreateAlarm", alarm, AlarmValues().Counter(serverTime).Value(now + 1000).Delta(1000)))
            .error,
        0);
    Bytes answer;
    // Passes now + 1000 but not now + 2000, so one step is due and the alarm's value moves on to
    // now + 2000.
    AdvanceClock(1100);
    ASSERT_TRUE(Answers(*owner, &answer, 5000));
    std::vector<Notify> notifies = Notifies(*owner, {answer});
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].second, now + 1000);
    EXPECT_EQ(notifies[0].last, Active);
    // Waits 1500 ms of real time, more than the 900 ms left on the manual clock. A server that
    // looked at the clock once a millisecond would have moved it past the next step by then.
    EXPECT_FALSE(Answers(*owner, &answer, 1500)) << "the next step is 900 ms of the clock away";
    // Brings the total to 2100 ms, past now + 2000, so the alarm fires again with its stepped
    // value.
    AdvanceClock(1000);
    ASSERT_TRUE(Answers(*owner, &answer, 5000));
    notifies = Notifies(*owner, {answer});
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].second, now + 2000);
    ASSERT_EQ(owner->Run(Plain(raw, "DestroyAlarm", {alarm})).error, 0);
}

}  // namespace
}  // namespace extwire
