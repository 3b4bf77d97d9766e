#pragma once

// What the image extension's engine, element runtimes and codecs share: the data classes of
// band formats, the photoflo and element records with their flags, and strips as the engine
// keeps them in resources and element output lists.

#include <cstdint>
#include <cstring>

struct ClientRecord;
struct XiePhotoflo;
struct XieElement;
struct XieTechnique;
struct XieFloRuntime;
struct XieElementRuntime;
struct XieFloManagerOps;
struct XieDataManagerOps;
struct XieSchedulerOps;
struct XieStripManagerOps;
struct XiePhotospace;

// Data classes of a band format. Classes below 32 are canonical pixel data, below 16
// constrained (a number of levels).
constexpr std::uint8_t XieBitClass = 1;
constexpr std::uint8_t XieByteClass = 2;
constexpr std::uint8_t XiePairClass = 3;
constexpr std::uint8_t XieQuadClass = 4;
constexpr std::uint8_t XieFloatClass = 16;
constexpr std::uint8_t XieLutClass = 32;  // LUT arrays
constexpr std::uint8_t XieRunClass = 64;  // ROI run-length data
constexpr std::uint8_t XieStreamClass = 128;  // as the client or a resource holds it
constexpr std::uint8_t XieCanonicalClassLimit = 32;
constexpr std::uint8_t XieConstrainedClassLimit = 16;

// XIE order values.
constexpr std::uint8_t XieLeastSignificantFirst = 1;
constexpr std::uint8_t XieMostSignificantFirst = 2;

// Photoflo flags.
constexpr std::uint32_t XieFloActive = 0x1;
constexpr std::uint32_t XieFloNewOrChanged = 0x2;
constexpr std::uint32_t XieFloNotify = 0x4;
constexpr std::uint32_t XieFloAborted = 0x8;

// Element flags.
constexpr std::uint32_t XieElementImport = 0x01;
constexpr std::uint32_t XieElementProcess = 0x02;
constexpr std::uint32_t XieElementExport = 0x04;
constexpr std::uint32_t XieElementExportToClient = 0x08;
constexpr std::uint32_t XieElementImportFromClient = 0x10;
constexpr std::uint32_t XieElementChanged = 0x20;
constexpr std::uint32_t XieElementVisiting = 0x40;

// The element types of the protocol; 0 and anything above the last are no element.
constexpr std::uint16_t XieElementTypeCount = 37;

constexpr int XieMaxBands = 3;

// The class of photo data an import names: one band or three.
constexpr std::uint8_t XieSingleBandData = 1;
constexpr std::uint8_t XieTripleBandData = 2;

struct XieBandFormat {
    std::uint8_t dataClass;
    std::uint8_t band;  // 0 to 2
    std::uint8_t interleave;
    std::uint8_t depth;  // bits
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t levels;
    std::uint32_t stride;  // bits per pixel
    std::uint32_t pitch;  // bits per line
};

// A block of lines (bytes, for data not in canonical form) of one band.
struct XieStrip {
    XieStrip* next;  // null while in no list
    XieStrip* previous;
    XieStrip* parent;  // the strip whose data this one shares
    XieBandFormat* format;
    std::int32_t referenceCount;
    std::uint8_t clientOwned;  // the data is someone else's; never freed here
    std::uint8_t canonical;
    std::uint8_t final;
    std::uint8_t cacheSized;
    std::uint8_t listed;  // in a band's or element's list: sent elsewhere as a clone
    std::uint32_t firstLine;
    std::uint32_t lastLine;
    std::int32_t count;
    std::int32_t bitOffset;
    std::int32_t bufferSize;
    std::uint8_t* data;
};

// Strips in line order; both ends null when empty.
struct XieStripList {
    XieStrip* first;
    XieStrip* last;
};

inline bool XieStripListEmpty(const XieStripList& list)
{
    return list.first == nullptr;
}

// Unlinks and frees every strip of the list (through its parents' references), with the
// strip counters kept.
void XieFreeStripList(XieStripList* list);

struct XieElementInput {
    std::uint8_t bandCount;
    // 16 bits: a PasteUp has one input per tile, up to 65535.
    std::uint16_t index;
    std::uint16_t sourceTag;  // 0: no source element
    XieElement* source;
    XieElement* owner;
    XieElementInput* nextConsumer;  // of the same source
    XieBandFormat formats[XieMaxBands];
};

using XiePrepareProc = bool (*)(XiePhotoflo* flo, XieElement* element);
using XieFinishProc = bool (*)(XiePhotoflo* flo, XieElement* element, bool ok);

struct XieElementClass {
    XiePrepareProc prepare;
    XieFinishProc finish;  // optional
};

// The element runtime vector: create, initialize, activate, flush, reset, destroy.
using XieElementOp = bool (*)(XiePhotoflo* flo, XieElement* element);
struct XieElementOps {
    XieElementOp create;
    XieElementOp initialize;
    XieElementOp activate;
    XieElementOp flush;
    XieElementOp reset;
    XieElementOp destroy;
};

struct XieElement {
    XieElement* next;  // execution order
    XieElement* previous;
    // Imports: the next import in execution order; exports: the export visited before.
    XieElement* chain;
    std::uint8_t* protocolElement;  // the element's bytes, in server byte order
    void* parsedParameters;  // its first 32 bits hold its size
    void* techniqueParameters;
    const XieTechnique* technique;
    XieElementRuntime* runtime;
    XieElementInput* inputs;  // behind the record, in the same block
    std::uint16_t inputCount;
    std::uint16_t phototag;
    std::uint32_t flags;
    const XieElementClass* elementClass;
    XieElementOps ops;
    XieElementInput* consumers;
    std::uint8_t exportBandsWithData;  // bands holding data for the client
    std::uint8_t exportBandsOpen;  // bands not yet finished for the client
    // The alignment in bytes of the client's data per band (1, 2, 4, 8 or 16; 0 reads as 1),
    // set by the element's preparation.
    std::uint8_t clientDataUnits[XieMaxBands];
    std::uint8_t outputBandCount;
    XieStripList outputStrips[XieMaxBands];
    XieBandFormat outputFormats[XieMaxBands];
};

// The 16-bit element type at the head of the element's protocol copy.
inline std::uint16_t XieElementType(const XieElement* element)
{
    std::uint16_t type = 0;
    std::memcpy(&type, element->protocolElement, sizeof type);
    return type;
}

constexpr int XiePacketSize = 32;

struct XiePhotoflo {
    XiePhotoflo* photospaceNext;
    XiePhotoflo* photospacePrevious;
    ClientRecord* executingClient;
    ClientRecord* latestRequester;  // receives flo errors as well
    ClientRecord** waitingClients;
    std::int32_t waitingClientCount;
    std::uint32_t floId;
    std::uint32_t photospaceId;  // 0 for a stored photoflo
    XiePhotospace* photospace;
    XieFloRuntime* runtime;
    XieFloManagerOps* floManager;
    XieDataManagerOps* dataManager;
    XieSchedulerOps* scheduler;
    XieStripManagerOps* stripManager;
    XieElement* executionFirst;  // circular through the elements' next and previous
    XieElement** elements;  // by phototag, slot 0 unused
    std::uint16_t elementCount;
    std::uint32_t flags;
    std::uint8_t eventPacket[XiePacketSize];
    // Byte 11 is the recorded flo error code, 0 while there is none.
    std::uint8_t errorPacket[XiePacketSize];
    // Every photoflo that exists, so that a client's going clears the references to it.
    XiePhotoflo* liveNext;
    XiePhotoflo* livePrevious;
    // Names the photoflo to the work item that resumes it, which may outlive it.
    std::uint64_t resumeSerial;
};

inline std::uint8_t XieFloErrorCode(const XiePhotoflo* flo)
{
    return flo->errorPacket[11];
}

inline bool XieFloHasError(const XiePhotoflo* flo)
{
    return XieFloErrorCode(flo) != 0;
}

// A zeroed photoflo of `elementCount` phototags, its element array behind the record, flagged
// new; the client becomes its latest requester. Null when memory runs out.
XiePhotoflo* XieAllocFlo(ClientRecord* client, std::uint16_t elementCount);
// Frees every element by phototag and then the record; null.
std::nullptr_t XieFreeFlo(XiePhotoflo* flo);
// Takes the photoflo out of the list of those that exist.
void XieUnlinkLiveFlo(XiePhotoflo* flo);

// The element zeroed with its inputs behind it, its protocol-element block and, when
// `parameterBytes` is not 0, its parsed-parameter block (zeroed, the size in its first 32
// bits). Flagged changed, its formats and inputs numbered. Null when memory runs out, with
// nothing left allocated.
XieElement* XieAllocElement(int inputCount, std::int64_t protocolBytes, std::int64_t parameterBytes);
// Frees the output strips, the blocks and the element; null. Null is ignored.
std::nullptr_t XieFreeElement(XieElement* element);

// The running side of a photoflo: the flo runtime, the element runtime blocks with their
// receptors and bands, and the vectors through which the engine and the element runtimes call
// the flo manager, scheduler, strip manager and data manager.

struct XieReceptor;

// One band of data on the input side (a receptor band) or the output side of an element.
struct XieBand {
    XieStripList strips;  // in line order
    XieStrip* current;
    std::uint8_t* currentLine;  // null when the current line is not at hand
    std::uint32_t firstHeld;  // lines before it are released
    std::uint32_t currentFirst;  // first line of the current strip, not before firstHeld
    std::uint32_t line;  // the current line
    std::uint32_t currentEnd;  // one past the current strip's last line
    std::uint32_t endHeld;  // one past the last line received or allocated
    std::uint32_t pitch;  // bytes per line; 1 for LUT, run and stream data
    std::uint8_t** linePointers;
    std::uint32_t linePointerCount;
    std::uint32_t threshold;  // lines needed to be ready; all ones: never
    std::uint32_t amount;  // lines (bytes) held
    std::uint8_t replication;
    std::uint8_t band;
    std::uint8_t final;
    std::uint8_t isReceptor;
    XieReceptor* receptor;  // receptor bands only
    XieBandFormat* format;
    XieBand* inPlace;  // output bands: the receptor band it may overwrite
    // Process-domain iteration: the ROI row entry (or control-plane line), the next run (or
    // plane bit), and the position in the line, 64 bits wide as an ROI's extents plus the
    // domain's offset may pass 32.
    void* roiRow;
    std::uint32_t runIndex;
    std::int64_t x;
    std::uint8_t lineDone;
    std::uint8_t insideRun;
    std::uint8_t domainMisses;
};

struct XieReceptor {
    std::uint8_t attached;  // bands from which data is still expected
    std::uint8_t ready;  // bands holding at least their threshold
    std::uint8_t needed;  // bands the element reads
    std::uint8_t active;  // bands taking part in the readiness test
    std::uint8_t bypass;  // bands going straight through to the consumers
    std::uint8_t passOn;  // bands whose released strips are reblocked and passed on
    XieElementInput* input;
    XieBand bands[XieMaxBands];
};

// The process-domain iterator pair. First-run positions an output band at the start of its
// current line (false: the domain's data for the line has not arrived; `release` lets the
// domain's consumed strips go); next-run gives the line's next run, positive inside the
// domain, negative (minus its length) outside, 0 once the line is over.
using XieFirstRunProc = bool (*)(XiePhotoflo* flo, XieElement* element, XieBand* band, bool release);
using XieNextRunProc = std::int32_t (*)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);

struct XieElementRuntime {
    XieElementRuntime* readyNext;
    XieElementRuntime* readyPrevious;
    XieElement* element;
    XieElementInput* consumers;
    XieReceptor* receptors;  // one per input, behind the head
    void* privateArea;  // behind the receptors, 8-byte aligned
    std::int32_t lastSuspensions;
    std::int32_t pendingReceptors;
    std::uint8_t allInputs;
    std::uint8_t allBands;
    std::uint8_t scheduled;  // the last readiness value
    std::uint8_t emitting;  // output bands still open
    std::uint8_t queued;  // on the ready list
    XieBand outputs[XieMaxBands];
    void* roiData;  // the ROI domain's run data, once it is at hand
    XieFirstRunProc firstRun;
    XieNextRunProc nextRun;
    std::int32_t xOffset;
    std::int32_t yOffset;
};

struct XieFloRuntime {
    std::int32_t pendingClientInput;
    std::int32_t pendingClientOutput;
    std::int32_t suspensions;
    XieElementRuntime* readyFirst;
    XieStripList cache;  // spare headers: cache-sized buffers first, bare headers last
    std::int32_t standardStripSize;  // 8192 while running, 0 once stopped
    std::int32_t stripsMoved;
    // The run gave the other clients their turn and goes on from the work queue.
    std::uint8_t yielded;
};

constexpr std::int32_t XieStandardStripSize = 8192;

using XieFloOp = bool (*)(XiePhotoflo* flo);

struct XieFloManagerOps {
    XieFloOp setUp;
    XieFloOp start;
    XieFloOp unsupported;
    XieFloOp stop;
    XieFloOp destroy;
};

struct XieSchedulerOps {
    bool (*run)(XiePhotoflo* flo, XieElementRuntime* runtime);
    std::uint8_t (*ready)(XiePhotoflo* flo, XieElementRuntime* runtime);
};

struct XieDataManagerOps {
    bool (*input)(XiePhotoflo* flo, XieElement* element, int band, std::uint8_t* data, std::uint32_t count,
                  bool final);
    bool (*output)(XiePhotoflo* flo, XieElement* element, int band, std::uint32_t maximum, bool terminate);
    bool (*query)(XiePhotoflo* flo, std::uint16_t** list, int* expecting, int* holding);
    void* unused;
};

struct XieStripManagerOps {
    std::uint8_t* (*getLines)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n,
                              bool purge);
    std::uint8_t* (*getLine)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool purge);
    bool (*fillLinePointers)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t index,
                             std::uint32_t firstLine, std::uint32_t count, bool purge);
    std::uint8_t* (*locateLines)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n,
                                 bool purge);
    bool (*releaseOutputStrips)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
    void (*releaseInputStrips)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
    bool (*forwardStrip)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, XieStrip* strip);
    bool (*cloneResourceStrips)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, const XieStripList* list);
    bool (*stripIsPrivate)(XiePhotoflo* flo, XieElementRuntime* runtime, const XieStrip* strip);
    void (*copyBandThrough)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
    void (*closeInputBand)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool flush);
    void (*closeOutputBand)(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
};

// The device's table, filled at set-up: slot 1 selects the element runtimes of a new or
// changed photoflo and installs the flo manager; slot 2 picks the storage form of an
// ExportPhotomap left to the server, answering the set-up function of that form or null.
struct XieDeviceOps {
    XieFloOp selectRuntimes;
    XiePrepareProc (*chooseExportEncoding)(XiePhotoflo* flo, XieElement* element);
};

extern XieDeviceOps XieDevice;
