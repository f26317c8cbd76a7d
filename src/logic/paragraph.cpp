/*
 * Builds paragraphs greedily. Each pass takes the leftmost remaining line as seed, gathers the
 * lines whose left edge is near it, and cuts that list, sorted by top, at the first line that
 * breaks a rule on height, gap or right edge. Lines cut off go back to the pool and may seed or
 * join a later paragraph. The seed's height is the yardstick for the distances, and Merge folds
 * what survives into one result.
 */
#include "logic/paragraph.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "utils/kr_string.h"

namespace {

// A line joins a paragraph only if its height is within this of the first line's height.
constexpr int kHeightTolerance = 3;

int Height(const TranslatorResult& line) { return line.box.bottom - line.box.top; }

// Moves lines[from..] to the end of the pool, in their order, and drops them from lines.
void ReturnToPool(std::vector<TranslatorResult>& lines, std::size_t from,
                  std::vector<TranslatorResult>& pool) {
  for (std::size_t i = from; i < lines.size(); ++i) pool.push_back(std::move(lines[i]));
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

// Appends the texts with nothing between them, seed first and then rest in its given order, and
// widens the box to cover them all. Languages and direction come from the seed, so the lines must
// share them.
TranslatorResult Merge(const TranslatorResult& seed, const std::vector<TranslatorResult>& rest) {
  TranslatorResult out;
  out.srcLang = seed.srcLang;
  out.dstLang = seed.dstLang;
  out.vertical = seed.vertical;
  out.box = seed.box;
  std::wstring text = kr::ToUnicodeW(seed.text);
  for (const TranslatorResult& line : rest) {
    text += kr::ToUnicodeW(line.text);
    out.box.left = std::min(out.box.left, line.box.left);
    out.box.top = std::min(out.box.top, line.box.top);
    out.box.right = std::max(out.box.right, line.box.right);
    out.box.bottom = std::max(out.box.bottom, line.box.bottom);
  }
  out.text = kr::ToUtf8(text);
  return out;
}

}  // namespace

void SortLinesByLeft(std::vector<TranslatorResult>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TranslatorResult& a, const TranslatorResult& b) {
                     return a.box.left < b.box.left;
                   });
}

void SortLinesByTop(std::vector<TranslatorResult>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TranslatorResult& a, const TranslatorResult& b) {
                     return a.box.top < b.box.top;
                   });
}

void ParagraphMerge(std::vector<TranslatorResult>& lines) {
  std::vector<TranslatorResult> pool = std::move(lines);
  std::vector<TranslatorResult> output;
  // Every pass takes at least its seed out of the pool.
  while (!pool.empty()) {
    SortLinesByLeft(pool);
    TranslatorResult seed = std::move(pool.front());
    pool.erase(pool.begin());
    const int h = Height(seed);

    std::vector<TranslatorResult> candidates;
    std::vector<TranslatorResult> others;
    for (TranslatorResult& line : pool) {
      // The seed is the leftmost line, so this takes left edges from the seed's up to h pixels
      // further right.
      if (std::abs(line.box.left - seed.box.left) <= h) {
        candidates.push_back(std::move(line));
      } else {
        others.push_back(std::move(line));
      }
    }
    pool = std::move(others);
    if (candidates.empty()) {
      output.push_back(std::move(seed));
      continue;
    }
    SortLinesByTop(candidates);

    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // With a seed 20 high, heights 17 to 23 pass; the first other height sends back that line
      // and the ones sorted after it. The loop must end there, because ReturnToPool has shortened
      // the list.
      if (std::abs(Height(candidates[i]) - h) > kHeightTolerance) {
        ReturnToPool(candidates, i, pool);
        break;
      }
    }

    int bottom = seed.box.bottom;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // The gap is measured from the line before, not from the seed. With h 20 and a bottom at
      // 120, a top at 126 passes and one at 146 ends the paragraph.
      if (std::abs(candidates[i].box.top - bottom) > h) {
        ReturnToPool(candidates, i, pool);
        break;
      }
      bottom = candidates[i].box.bottom;
    }

    if (candidates.size() >= 2) {
      for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
        if (std::abs(candidates[i].box.right - seed.box.right) > h) {
          ReturnToPool(candidates, i, pool);
          break;
        }
      }
    }

    // A last line that ends further left than the seed (a paragraph's short last line) stays.
    if (!candidates.empty() && candidates.back().box.right - seed.box.right > h) {
      ReturnToPool(candidates, candidates.size() - 1, pool);
    }

    if (candidates.empty()) {
      output.push_back(std::move(seed));
    } else {
      output.push_back(Merge(seed, candidates));
    }
  }
  lines = std::move(output);
}

// Merging the two kinds apart keeps a vertical line out of a horizontal paragraph.
void ParagraphParse(std::vector<TranslatorResult>& lines) {
  std::vector<TranslatorResult> horizontal;
  std::vector<TranslatorResult> vertical;
  for (TranslatorResult& line : lines) {
    (line.vertical ? vertical : horizontal).push_back(std::move(line));
  }
  ParagraphMerge(horizontal);
  ParagraphMerge(vertical);
  lines = std::move(horizontal);
  for (TranslatorResult& line : vertical) lines.push_back(std::move(line));
}
