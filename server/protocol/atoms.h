/*
 * Gives code fixed numbers for property names, property types and font property names, so that it
 * can compare a 32-bit atom with a constant and needs no lookup by string. The values run from 1
 * to 68 without a gap, and PredefinedAtomCount is taken from the last of them, so a range check is
 * enough to tell a predefined atom from one interned later. Clients have the same numbers built
 * in, so none can be changed or reused. 0 stays out of the list because NoneId and AnyPropertyType
 * use it.
 */
#pragma once

// The predefined atoms, which every server holds with these values from the start.

#include <cstdint>

constexpr std::uint32_t PrimaryAtom = 1;
constexpr std::uint32_t SecondaryAtom = 2;
constexpr std::uint32_t ArcAtom = 3;
// As a property's type, this says that its 32-bit items are themselves atoms.
constexpr std::uint32_t AtomAtom = 4;
constexpr std::uint32_t BitmapAtom = 5;
constexpr std::uint32_t CardinalAtom = 6;
constexpr std::uint32_t ColormapAtom = 7;
constexpr std::uint32_t CursorAtom = 8;
// The eight cut buffers are consecutive, so buffer n is CutBuffer0Atom + n: buffer 3 is 9 + 3 =
// 12.
constexpr std::uint32_t CutBuffer0Atom = 9;
constexpr std::uint32_t CutBuffer1Atom = 10;
constexpr std::uint32_t CutBuffer2Atom = 11;
constexpr std::uint32_t CutBuffer3Atom = 12;
constexpr std::uint32_t CutBuffer4Atom = 13;
constexpr std::uint32_t CutBuffer5Atom = 14;
constexpr std::uint32_t CutBuffer6Atom = 15;
constexpr std::uint32_t CutBuffer7Atom = 16;
constexpr std::uint32_t DrawableAtom = 17;
constexpr std::uint32_t FontAtom = 18;
constexpr std::uint32_t IntegerAtom = 19;
constexpr std::uint32_t PixmapAtom = 20;
constexpr std::uint32_t PointAtom = 21;
constexpr std::uint32_t RectangleAtom = 22;
constexpr std::uint32_t ResourceManagerAtom = 23;
constexpr std::uint32_t RgbColorMapAtom = 24;
constexpr std::uint32_t RgbBestMapAtom = 25;
constexpr std::uint32_t RgbBlueMapAtom = 26;
constexpr std::uint32_t RgbDefaultMapAtom = 27;
constexpr std::uint32_t RgbGrayMapAtom = 28;
constexpr std::uint32_t RgbGreenMapAtom = 29;
constexpr std::uint32_t RgbRedMapAtom = 30;
constexpr std::uint32_t StringAtom = 31;
constexpr std::uint32_t VisualidAtom = 32;
constexpr std::uint32_t WindowAtom = 33;
constexpr std::uint32_t WmCommandAtom = 34;
constexpr std::uint32_t WmHintsAtom = 35;
constexpr std::uint32_t WmClientMachineAtom = 36;
constexpr std::uint32_t WmIconNameAtom = 37;
constexpr std::uint32_t WmIconSizeAtom = 38;
constexpr std::uint32_t WmNameAtom = 39;
constexpr std::uint32_t WmNormalHintsAtom = 40;
constexpr std::uint32_t WmSizeHintsAtom = 41;
constexpr std::uint32_t WmZoomHintsAtom = 42;
constexpr std::uint32_t MinSpaceAtom = 43;
constexpr std::uint32_t NormSpaceAtom = 44;
constexpr std::uint32_t MaxSpaceAtom = 45;
constexpr std::uint32_t EndSpaceAtom = 46;
constexpr std::uint32_t SuperscriptXAtom = 47;
constexpr std::uint32_t SuperscriptYAtom = 48;
constexpr std::uint32_t SubscriptXAtom = 49;
constexpr std::uint32_t SubscriptYAtom = 50;
constexpr std::uint32_t UnderlinePositionAtom = 51;
constexpr std::uint32_t UnderlineThicknessAtom = 52;
constexpr std::uint32_t StrikeoutAscentAtom = 53;
constexpr std::uint32_t StrikeoutDescentAtom = 54;
constexpr std::uint32_t ItalicAngleAtom = 55;
constexpr std::uint32_t XHeightAtom = 56;
constexpr std::uint32_t QuadWidthAtom = 57;
constexpr std::uint32_t WeightAtom = 58;
constexpr std::uint32_t PointSizeAtom = 59;
constexpr std::uint32_t ResolutionAtom = 60;
constexpr std::uint32_t CopyrightAtom = 61;
constexpr std::uint32_t NoticeAtom = 62;
constexpr std::uint32_t FontNameAtom = 63;
constexpr std::uint32_t FamilyNameAtom = 64;
constexpr std::uint32_t FullNameAtom = 65;
constexpr std::uint32_t CapHeightAtom = 66;
constexpr std::uint32_t WmClassAtom = 67;
// Must stay the highest value here, since PredefinedAtomCount is defined from it. A constant
// numbered 69 would fall outside that count and could collide with an interned atom.
constexpr std::uint32_t WmTransientForAtom = 68;

// Atoms 1 to this count are predefined.
constexpr std::uint32_t PredefinedAtomCount = WmTransientForAtom;
