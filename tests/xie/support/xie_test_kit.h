#pragma once

// A kit of test elements put in place of the parsers and runtime selection of six element
// types, so that photoflos run through the engine's real build, flo manager, scheduler,
// strip manager and data manager. Every kit element is two words: type, length 2, source
// phototag, the client-data unit and the band count.
//
//   ImportClientLUT (1)  a source fed by PutClientData, reblocked into standard strips
//   ImportDrawable  (4)  an import that activates for ever and moves nothing
//   Point           (27) a pass-through of every strip
//   Unconstrain     (28) a slow pass-through: one strip per activation
//   ExportClientLUT (30) a sink that holds its data for GetClientData
//   ExportROI       (37) a sink that drops its data

#include <cstdint>
#include <vector>

namespace xiekit {

constexpr std::uint16_t ClientSource = 1;
constexpr std::uint16_t Stall = 4;
constexpr std::uint16_t PassThrough = 27;
constexpr std::uint16_t SlowPassThrough = 28;
constexpr std::uint16_t HoldingSink = 30;
constexpr std::uint16_t DroppingSink = 37;

// What the kit's elements did, since the kit was installed.
struct Counters {
    int prepared = 0;
    int created = 0;
    int initialized = 0;
    int activations = 0;
    int reset = 0;
    int destroyed = 0;
    std::vector<std::uint16_t> activated;  // phototags, in activation order
    std::vector<std::uint32_t> activatedFlos;  // the photoflo of each activation, by id
};
Counters& KitCounters();

// Puts the kit in the parse table and the device table (after the extension's set-up), and
// takes it out again, the tables as they were.
void InstallKit();
void RemoveKit();
// Installs the kit whenever the extension is set up (the test server, on its variable).
void InstallKitAtEverySetUp();

// One kit element in the byte order of a client (`swapped`: the other one than this machine's).
std::vector<std::uint8_t> KitElement(std::uint16_t type, std::uint16_t source, std::uint8_t unit = 1,
                                     std::uint8_t bands = 1, bool swapped = false);

}  // namespace xiekit
