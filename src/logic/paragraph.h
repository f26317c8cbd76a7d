#pragma once
// Paragraph grouping of recognised lines by their boxes alone: a left edge aligned with the
// paragraph's first line, the same line height, regular spacing and a common right edge.

#include <vector>

#include "logic/translator.h"

// Replaces the lines with their paragraphs: those of horizontal lines first, then those of
// vertical lines.
void ParagraphParse(std::vector<TranslatorResult>& lines);
// Replaces lines of one kind with their paragraphs, in the order they are formed.
void ParagraphMerge(std::vector<TranslatorResult>& lines);
// Stable sorts by ascending box left and box top.
void SortLinesByLeft(std::vector<TranslatorResult>& lines);
void SortLinesByTop(std::vector<TranslatorResult>& lines);
