/*
 * Lets clients read and set one server-wide switch, BugCompatibility. Requests arrive through a
 * two-entry table indexed by minor opcode, and swapped clients take the same path once their
 * length is put right. As the switch is global, a change by one client shows in the next query
 * from another.
 */
#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/protocol/errors.h"
#include "server/os/server_settings.h"

namespace {

int mitSundryOpcode = 0;

// Leaves BugCompatibility as the last request set it.
void ResetMitSundry(ExtensionRecord*)
{
}

int HandleMITSetBugMode(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint8_t mode = client->request[4];
    // Only 0 and 1 are accepted; a mode of 2 is returned to the client as the error value and the
    // switch keeps its state.
    if (mode > 1) {
        client->errorValue = mode;
        return BadValue;
    }
    BugCompatibility = mode == 1;
    return 0;
}

int HandleMITGetBugMode(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    // The answer travels in the reply's second byte, so there is no wider field to swap and both
    // offset lists are empty.
    reply[1] = BugCompatibility ? 1 : 0;
    return SendExtensionReply(client, reply, {}, {});
}

// The position is the minor opcode: 0 sets, 1 gets. The count given to DispatchByMinorOpcode has
// to follow the size of this table.
constexpr RequestHandler MitSundryHandlers[] = {HandleMITSetBugMode, HandleMITGetBugMode};

int DispatchMitSundry(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, MitSundryHandlers, 2);
}

// Neither request has a field of more than one byte beyond the length.
int DispatchSwappedMitSundry(ClientRecord* client)
{
    SwapRequestLength(client);
    return DispatchMitSundry(client);
}

}  // namespace

void InitMitSundryExtension()
{
    if (ExtensionRecord* extension = RegisterExtension("MIT-SUNDRY-NONSTANDARD", 0, 0, DispatchMitSundry,
                                                       DispatchSwappedMitSundry, ResetMitSundry, SecondByteMinorOpcode,
                                                       MitSundryRequestName))
        mitSundryOpcode = extension->majorOpcode;
}
