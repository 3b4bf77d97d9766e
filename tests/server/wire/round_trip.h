#pragma once

// A request's answers read up to a round trip: the events and errors it caused, and its reply
// decoded by name.

#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {

// Every answer up to the reply of a GetAtomName sent after the request, which is not included.
inline std::vector<Bytes> Exchange(RawClient& c, const Bytes& request)
{
    std::vector<Bytes> answers;
    EXPECT_TRUE(c.Write(request));
    EXPECT_TRUE(c.Write(GetAtomName(c, 1)));
    for (;;) {
        Bytes answer;
        if (!c.ReadAnswer(&answer)) {
            ADD_FAILURE() << "no answer";
            return answers;
        }
        if (answer[0] == 1 && answer.size() == 40 && AtomNameOf(c, answer) == "PRIMARY")
            return answers;
        answers.push_back(answer);
    }
}

// The reply of a request that answers one; events before it are passed over, an error fails.
inline ovx::test::FieldValues ReplyOf(RawClient& c, const std::string& name, const Bytes& request)
{
    ovx::test::FieldValues fields;
    for (const Bytes& answer : Exchange(c, request)) {
        if (answer[0] == 1) {
            EXPECT_TRUE(ovx::test::DecodeReply(c, name, answer, &fields));
            return fields;
        }
        EXPECT_NE(answer[0], 0) << "error " << int(answer[1]);
    }
    ADD_FAILURE() << "no reply to " << name;
    return fields;
}

}  // namespace wire
