#pragma once

// Where a TGA file's alpha comes from, by one rule. With a sound extension
// area its attributes type decides: 0, 1 and 2 opaque, 3 straight alpha, 4
// premultiplied alpha. Without one: 32-bit true colour, 32-bit colour-map
// entries and 16-bit grey carry alpha in their alpha byte; 16-bit true
// colour carries it in bit 15 only when the descriptor's attribute bits say
// there is one; everything else is opaque. Whatever the rule, an alpha
// channel that is 0 in every pixel is taken as unused.

#include "tool/tga/tga_file_facts.h"

enum class AlphaKind { none, straight, premultiplied };

struct AlphaRule {
    AlphaKind kind = AlphaKind::none;
    const char* why = "";  // which part of the rule decided, in words
};

// Whether the pixels of this file have a place for alpha at all.
bool hasAlphaCarrier(const TgaFacts& facts);

AlphaRule alphaRuleFor(const TgaFacts& facts);

const char* alphaName(AlphaKind kind);  // "none", "straight", "premultiplied"
