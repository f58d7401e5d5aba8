#pragma once

// Where a TGA file's alpha comes from, by one rule. With a sound extension
// area its attributes type decides: 0, 1 and 2 opaque, 3 straight alpha, 4
// premultiplied alpha. Without one: 32-bit true colour, 32-bit colour-map
// entries and 16-bit grey carry alpha in their alpha byte; 16-bit true
// colour carries it in bit 15 only when the descriptor's attribute bits say
// there is one; everything else is opaque. Whatever the rule, an alpha
// channel that is 0 in every pixel is taken as unused.
//
// Writers disagree with themselves: paint programs set the attribute bits
// and fill the alpha, then write attributes type 0 or 2. Where the file's
// two statements part, the pixels decide: alpha that varies is kept when
// the attribute bits claim it. Where both deny it, the image stays opaque,
// but alpha bytes that vary are pointed out, with the option that keeps
// them.

#include <cstdint>
#include <string>

#include "tool/tga/tga_file_facts.h"

enum class AlphaKind { none, straight, premultiplied };

// --alpha: the rule (automatic), the stored alpha whatever the file says
// (keep), or none (ignore).
enum class AlphaMode { automatic, keep, ignore };

// How far the file's statements settle its alpha before its pixels are seen.
enum class AlphaDoubt {
    none,             // the kind stands; an alpha 0 everywhere is unused
    keptIfVaries,     // the attribute bits claim alpha, the extension area denies it
    droppedIfVaries,  // both deny it, yet the pixels have a place for it
    forced,           // --alpha keep: the alpha as stored, whatever it holds
};

struct AlphaRule {
    AlphaKind kind = AlphaKind::none;  // the alpha, where the pixels use it
    const char* why = "";              // which part of the rule decided, in words
    AlphaDoubt doubt = AlphaDoubt::none;

    // Whether the pixels' alpha is read at all (to be used, or looked at).
    bool readsCarrier() const { return kind != AlphaKind::none || doubt == AlphaDoubt::droppedIfVaries; }
    // Whether every pixel may need to be seen before the first row is shown.
    bool needsLook() const { return readsCarrier() && doubt != AlphaDoubt::forced; }
};

// What the alpha of the pixels seen holds.
struct AlphaContent {
    uint64_t pixels = 0;
    uint8_t low = 255;
    uint8_t high = 0;
    bool onlyExtremes = true;  // every value 0 or 255

    void look(const uint8_t* rgba, uint32_t width);
    bool varies() const { return pixels > 0 && low != high; }
    // "opaque" (255 everywhere), "zero", "one-bit" (0 and 255), "varying",
    // "uniform" (one value other than 0 and 255).
    const char* name() const;
};

// What the rule makes of the pixels: whether the picture has alpha, and a
// note when the file's statements and its pixels part.
struct AlphaVerdict {
    bool alpha = false;
    std::string note;
};

// Whether the pixels of this file have a place for alpha at all.
bool hasAlphaCarrier(const TgaFacts& facts);

AlphaRule alphaRuleFor(const TgaFacts& facts, AlphaMode mode = AlphaMode::automatic);

// Whether what has been seen settles the verdict, so that a look at the
// pixels can stop.
bool alphaSettled(const AlphaRule& rule, const AlphaContent& seen);

AlphaVerdict alphaVerdict(const AlphaRule& rule, const TgaFacts& facts, const AlphaContent& seen);

const char* alphaName(AlphaKind kind);  // "none", "straight", "premultiplied"

// "auto", "keep", "ignore" to the mode; false for anything else.
bool alphaModeFromName(const std::string& name, AlphaMode* mode);
