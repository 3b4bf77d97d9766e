#pragma once

// Values of the core protocol's requests and replies that are not events, errors or
// graphics: special ids, window classes and attributes, gravities, configuration, images,
// visuals and colormaps, properties, close-down modes.

#include <cstdint>

// The id 0 of a window, pixmap, cursor, font, atom or colormap. Not spelled None: the
// dependencies' headers define that as a macro.
constexpr std::uint32_t NoneId = 0;
constexpr std::uint32_t CurrentTime = 0;
constexpr std::uint32_t AnyPropertyType = 0;
constexpr std::uint32_t ParentRelative = 1;  // a window's background
constexpr std::uint32_t PointerRootId = 1;  // the input focus
constexpr std::uint32_t AllPlanes = ~std::uint32_t{0};

// Window classes; CopyFromParent also stands for a depth or visual copied from the parent.
constexpr int CopyFromParent = 0;
constexpr int InputOutput = 1;
constexpr int InputOnly = 2;

// The value mask of CreateWindow and ChangeWindowAttributes.
constexpr std::uint32_t CWBackPixmap = 0x1;
constexpr std::uint32_t CWBackPixel = 0x2;
constexpr std::uint32_t CWBorderPixmap = 0x4;
constexpr std::uint32_t CWBorderPixel = 0x8;
constexpr std::uint32_t CWBitGravity = 0x10;
constexpr std::uint32_t CWWinGravity = 0x20;
constexpr std::uint32_t CWBackingStore = 0x40;
constexpr std::uint32_t CWBackingPlanes = 0x80;
constexpr std::uint32_t CWBackingPixel = 0x100;
constexpr std::uint32_t CWOverrideRedirect = 0x200;
constexpr std::uint32_t CWSaveUnder = 0x400;
constexpr std::uint32_t CWEventMask = 0x800;
constexpr std::uint32_t CWDontPropagate = 0x1000;
constexpr std::uint32_t CWColormap = 0x2000;
constexpr std::uint32_t CWCursor = 0x4000;

// Bit and window gravities (0 is Forget for the one, Unmap for the other).
constexpr std::uint32_t ForgetGravity = 0;
constexpr std::uint32_t UnmapGravity = 0;
constexpr std::uint32_t NorthWestGravity = 1;
constexpr std::uint32_t NorthGravity = 2;
constexpr std::uint32_t NorthEastGravity = 3;
constexpr std::uint32_t WestGravity = 4;
constexpr std::uint32_t CenterGravity = 5;
constexpr std::uint32_t EastGravity = 6;
constexpr std::uint32_t SouthWestGravity = 7;
constexpr std::uint32_t SouthGravity = 8;
constexpr std::uint32_t SouthEastGravity = 9;
constexpr std::uint32_t StaticGravity = 10;

// Backing store.
constexpr std::uint32_t BackingStoreNotUseful = 0;
constexpr std::uint32_t BackingStoreWhenMapped = 1;
constexpr std::uint32_t BackingStoreAlways = 2;

// Map state of GetWindowAttributes.
constexpr int MapStateUnmapped = 0;
constexpr int MapStateUnviewable = 1;
constexpr int MapStateViewable = 2;

// The value mask of ConfigureWindow.
constexpr std::uint32_t CWX = 0x1;
constexpr std::uint32_t CWY = 0x2;
constexpr std::uint32_t CWWidth = 0x4;
constexpr std::uint32_t CWHeight = 0x8;
constexpr std::uint32_t CWBorderWidth = 0x10;
constexpr std::uint32_t CWSibling = 0x20;
constexpr std::uint32_t CWStackMode = 0x40;

// Stack modes.
constexpr int StackAbove = 0;
constexpr int StackBelow = 1;
constexpr int StackTopIf = 2;
constexpr int StackBottomIf = 3;
constexpr int StackOpposite = 4;

// CirculateWindow's direction.
constexpr int RaiseLowest = 0;
constexpr int LowerHighest = 1;

// ChangeSaveSet and ChangeHosts.
constexpr int SetModeInsert = 0;
constexpr int SetModeDelete = 1;

// ChangeProperty's mode.
constexpr int PropModeReplace = 0;
constexpr int PropModePrepend = 1;
constexpr int PropModeAppend = 2;

// Image formats of PutImage and GetImage, and the image byte and bitmap bit orders. The
// orders are not spelled LSBFirst and MSBFirst: the font library's headers define those.
constexpr int XYBitmap = 0;
constexpr int XYPixmap = 1;
constexpr int ZPixmap = 2;
constexpr int LeastSignificantFirst = 0;
constexpr int MostSignificantFirst = 1;

// Visual classes.
constexpr int StaticGray = 0;
constexpr int GrayScale = 1;
constexpr int StaticColor = 2;
constexpr int PseudoColor = 3;
constexpr int TrueColor = 4;
constexpr int DirectColor = 5;

// CreateColormap's alloc, and the channels of StoreColors' items.
constexpr int AllocNone = 0;
constexpr int AllocAll = 1;
constexpr std::uint8_t DoRed = 1;
constexpr std::uint8_t DoGreen = 2;
constexpr std::uint8_t DoBlue = 4;

// QueryBestSize's classes.
constexpr int CursorShape = 0;
constexpr int TileShape = 1;
constexpr int StippleShape = 2;

// SetCloseDownMode, and KillClient's AllTemporary.
constexpr std::int32_t DestroyAll = 0;
constexpr std::int32_t RetainPermanent = 1;
constexpr std::int32_t RetainTemporary = 2;
constexpr std::uint32_t AllTemporary = 0;
