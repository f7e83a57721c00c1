// A translation kernel for tests: it implements the plug-in interface over a small text model of
// its own and translates word for word from a dictionary, deterministically, so that the loader,
// the translator and their callers meet a real dlopen'ed kernel.
//
// The file model.intgemm.alphas.bin of a model folder holds:
//   kelvane-test-model 1                 the magic line
//   direction zh-en                      the direction
//   <source phrase>\t<target phrase>     dictionary entries, one a line
// and maybe fault directives, one a line:
//   load_status=<n> [times=<k>]   kvt_model_load answers <n> (the first <k> times for this folder)
//   null_model                    with load_status=0: success without a model
//   reject_shortlist              -3 with a "shortlist" text while lex.s2t.bin is in the folder
//   translate_status=<n>          every translation answers <n>, with its outputs still handed out
//   split=proportional            block translations report the proportional method
// A token is a word (a run of characters that are neither blank nor CJK) or one CJK character; the
// longest dictionary phrase wins, an unknown token is kept as "[?token]". Alignments pair each
// phrase's source and target bytes.
//
// Variants of this file (compile definitions): KVT_TEST_ABI (the version reported),
// KVT_TEST_NO_BLOCKS (kvt_translate_blocks left out), KVT_TEST_NULL_BUILD_INFO.
#define KVT_EXPORT __attribute__((visibility("default")))
#include "../kvt_api.h"
#include "kvt_test_stats.h"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#ifndef KVT_TEST_ABI
#define KVT_TEST_ABI KVT_ABI_VERSION
#endif

// What the opaque handle points to. parseModel fills it during the load; translation only reads
// it.
struct kvt_model {
  std::string direction;
  // Set for targets written without blanks between words here; translate then joins the pieces
  // directly.
  bool cjkTarget = false;
  // Keyed by token texts, not by the raw phrase, so the amount of blank space between words does
  // not matter for a match.
  std::map<std::vector<std::string>, std::string> dictionary;
  // Length in tokens of the longest key; it bounds how far translate looks ahead.
  std::size_t longestPhrase = 1;
  int32_t translateStatus = KVT_OK;
  bool proportional = false;
};

namespace {

std::atomic<int32_t> gLoads{0};
std::atomic<int32_t> gFrees{0};
// Error texts count too, since fail hands them out like other outputs.
std::atomic<int32_t> gLiveOutputs{0};

// Load attempts per folder, for the `times` of load_status. Only kvt_model_load touches it.
std::mutex gAttemptsLock;
// Keyed by the folder path as the caller spelled it and not reset, so the counts run on for the
// life of the process.
std::map<std::string, int> gAttempts;

// Copies the text with its terminating zero into malloc memory, which giveBack releases with free;
// the two must stay a pair.
char* handOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  ++gLiveOutputs;
  return copy;
}

// The array is zeroed, so slots not yet filled read as null and giveBack skips them. A count of 0
// still allocates one element, so the caller gets a real pointer to give back.
template <class T>
T* handOutArray(std::size_t count) {
  ++gLiveOutputs;
  return static_cast<T*>(std::calloc(std::max<std::size_t>(count, 1), sizeof(T)));
}

// Null returns before the counter moves; otherwise the empty slots of an array from a failed
// translation would push the count below the truth.
void giveBack(void* output) {
  if (output == nullptr) return;
  --gLiveOutputs;
  std::free(output);
}

// Returns the status it was given, so that a caller can report and leave in one statement. The
// text is the caller's to give back; without `err` none is made.
int32_t fail(int32_t status, const std::string& text, char** err) {
  if (err != nullptr) *err = handOut(text);
  return status;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The code point at `at` of UTF-8 text and its length; a stray byte counts as itself.
char32_t codePointAt(const std::string& text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte tells the length; a continuation byte (0x80 to 0xBF) in this place gets length
  // 1. The next line does the same for a sequence cut off by the end of the text, so no read
  // passes the end.
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) length = 1;
  if (length == 1) return lead;
  // The mask keeps the payload bits of the lead byte. For E4 BD A0 the length is 3 and the mask
  // 0x0F: 4, then 0x3D and 0x20 shifted in by six bits each, give U+4F60.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  return value;
}

// Besides ideographs this takes in kana, Hangul syllables, CJK punctuation and full-width forms,
// so a full-width comma is a token of its own.
bool isCJK(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `begin` and `end` are byte offsets into the tokenized text, with `end` one past the last byte;
// the alignments are built from them.
struct Token {
  std::string text;
  int32_t begin;
  int32_t end;
};

// "hi 你好" gives "hi" at 0 to 2, "你" at 3 to 6 and "好" at 6 to 9. Blanks separate tokens and appear
// in none.
std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t c = codePointAt(text, at, length);
    if (isBlank(c)) {
      at += length;
      continue;
    }
    std::size_t end = at + length;
    if (!isCJK(c)) {
      while (end < text.size()) {
        std::size_t next = 0;
        const char32_t d = codePointAt(text, end, next);
        if (isBlank(d) || isCJK(d)) break;
        end += next;
      }
    }
    tokens.push_back({text.substr(at, end - at), static_cast<int32_t>(at), static_cast<int32_t>(end)});
    at = end;
  }
  return tokens;
}

// Dictionary phrases go through the same tokenizer as source texts; only so can their keys match.
std::vector<std::string> tokenTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const Token& token : tokenize(text)) texts.push_back(token.text);
  return texts;
}

struct Translation {
  std::string text;
  std::vector<kvt_align> aligns;
};

// Walks the tokens from left to right and takes the longest dictionary phrase at each place,
// without going back on a choice. A source of blanks alone gives an empty text and no alignments.
Translation translate(const kvt_model& model, const std::string& source) {
  const std::vector<Token> tokens = tokenize(source);
  Translation out;
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::string piece;
    std::size_t used = 1;
    // The start is capped by the tokens left, so with a longest phrase of 3 and two tokens
    // remaining the search begins at 2.
    for (std::size_t n = std::min(model.longestPhrase, tokens.size() - i); n > 0; --n) {
      std::vector<std::string> key;
      for (std::size_t k = 0; k < n; ++k) key.push_back(tokens[i + k].text);
      if (const auto found = model.dictionary.find(key); found != model.dictionary.end()) {
        piece = found->second;
        used = n;
        break;
      }
    }
    if (piece.empty()) piece = "[?" + tokens[i].text + "]";
    // The blank goes in before `begin` is taken, so it belongs to no alignment.
    if (!out.text.empty() && !model.cjkTarget) out.text += ' ';
    const auto begin = static_cast<int32_t>(out.text.size());
    out.text += piece;
    // Target offsets come first, then source offsets, from the first token used to the end of the
    // last. With 你好 as "hello" and 世界 as "world", "你好 世界" gives 0, 5, 0, 6 and then 6, 11, 7, 13.
    out.aligns.push_back(
        {begin, static_cast<int32_t>(out.text.size()), tokens[i].begin, tokens[i + used - 1].end, 1.0f});
    i += used;
  }
  return out;
}

// Faults that concern the load alone; those that act on later translations are kept in the model
// itself.
struct Directives {
  int32_t loadStatus = KVT_OK;
  int loadTimes = -1;  // every time
  bool nullModel = false;
  bool rejectShortlist = false;
};

// Reads the model file into `model`; false with a reason when it is not one.
bool parseModel(std::istream& in, kvt_model& model, Directives& directives, std::string& reason) {
  std::string line;
  if (!std::getline(in, line) || line != "kelvane-test-model 1") {
    reason = "not a test model: bad magic line";
    return false;
  }
  // "direction " is ten characters long, so the size check demands a name after it.
  if (!std::getline(in, line) || line.rfind("direction ", 0) != 0 || line.size() <= 10) {
    reason = "not a test model: no direction line";
    return false;
  }
  model.direction = line.substr(10);
  // Only the end of the name counts: "en-zh-Hans" and "en-ja" join without blanks, "zh-en" with
  // them.
  model.cjkTarget = model.direction.ends_with("-zh-Hans") || model.direction.ends_with("-zh-Hant") ||
                    model.direction.ends_with("-ja") || model.direction.ends_with("-ko");
  // Two lines are already read, so the numbers in the messages are those of the file, counted from
  // 1.
  int number = 2;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    // The tab is looked for before the directives, so a line that has one is an entry whatever it
    // begins with. Later tabs stay in the target phrase.
    if (tab != std::string::npos) {
      std::vector<std::string> key = tokenTexts(line.substr(0, tab));
      if (key.empty()) {
        reason = "malformed model: empty phrase on line " + std::to_string(number);
        return false;
      }
      // The size has to be read before the key is moved into the map below. A phrase given twice
      // keeps its last target.
      model.longestPhrase = std::max(model.longestPhrase, key.size());
      model.dictionary[std::move(key)] = line.substr(tab + 1);
      continue;
    }
    // One converted field is enough, as `times` is optional: "load_status=-3 times=2" sets both,
    // while "load_status=-3" leaves loadTimes at -1. On a line that does not match, sscanf leaves
    // the fields alone.
    const bool loadStatus =
        std::sscanf(line.c_str(), "load_status=%d times=%d", &directives.loadStatus, &directives.loadTimes) >= 1;
    const bool translateStatus = std::sscanf(line.c_str(), "translate_status=%d", &model.translateStatus) == 1;
    if (loadStatus || translateStatus) continue;
    if (line == "null_model") {
      directives.nullModel = true;
    } else if (line == "reject_shortlist") {
      directives.rejectShortlist = true;
    } else if (line == "split=proportional") {
      model.proportional = true;
    } else {
      reason = "malformed model: line " + std::to_string(number);
      return false;
    }
  }
  return true;
}

// Shared by both translation calls, before either hands out its outputs. A count of 0 passes even
// with a null array.
int32_t checkTexts(const kvt_model* model, const char* const* texts, int32_t count, char** err) {
  if (model == nullptr || count < 0 || (count > 0 && texts == nullptr))
    return fail(KVT_ERR_INVALID_ARG, "no model or no texts", err);
  for (int32_t i = 0; i < count; ++i)
    if (texts[i] == nullptr) return fail(KVT_ERR_INVALID_ARG, "text " + std::to_string(i) + " is NULL", err);
  return KVT_OK;
}

}  // namespace

extern "C" {

int32_t kvt_abi_version(void) { return KVT_TEST_ABI; }

// The text is a literal that belongs to the library; it is not counted as an output and must not
// be given back.
const char* kvt_build_info(void) {
#ifdef KVT_TEST_NULL_BUILD_INFO
  return nullptr;
#else
  return "kelvane-test-translator 1 (test build, dictionary models)";
#endif
}

// Checks the arguments, the model file and the vocabulary first and applies the injected faults
// afterwards, so a broken folder reports its real error. `out_model` is written only when a model
// is really handed over.
int32_t kvt_model_load(const char* folder, int32_t flags, kvt_model** out_model, char** err) {
  if (folder == nullptr || out_model == nullptr || flags != KVT_MODEL_LOAD_FLAGS)
    return fail(KVT_ERR_INVALID_ARG, "bad arguments to kvt_model_load", err);
  const std::string base(folder);
  std::ifstream file(base + "/model.intgemm.alphas.bin");
  if (!file) return fail(KVT_ERR_IO, "cannot open " + base + "/model.intgemm.alphas.bin", err);
  auto model = std::make_unique<kvt_model>();
  Directives directives;
  std::string reason;
  if (!parseModel(file, *model, directives, reason)) return fail(KVT_ERR_MODEL, reason, err);
  // Either one shared vocabulary or the pair for source and target will do.
  if (!fileExists(base + "/vocab.spm") && !(fileExists(base + "/srcvocab.spm") && fileExists(base + "/trgvocab.spm")))
    return fail(KVT_ERR_IO, "no vocabulary in " + base, err);
  int attempt = 0;
  {
    std::lock_guard guard(gAttemptsLock);
    // Attempts count from 0, and only those that got past the file and vocabulary checks. With
    // times=2, attempts 0 and 1 fail and the third call goes on.
    attempt = gAttempts[base]++;
  }
  if (directives.loadStatus != KVT_OK && (directives.loadTimes < 0 || attempt < directives.loadTimes))
    return fail(directives.loadStatus, "injected load status " + std::to_string(directives.loadStatus), err);
  // Leaves `out_model` as the caller set it and counts no load; the parsed model dies with its
  // unique_ptr.
  if (directives.nullModel) return KVT_OK;
  if (directives.rejectShortlist && fileExists(base + "/lex.s2t.bin"))
    return fail(KVT_ERR_MODEL, "shortlist lex.s2t.bin: format not supported by this kernel", err);
  *out_model = model.release();
  // Counted only once ownership has passed to the caller, so that loads minus frees is the number
  // of models still out.
  ++gLoads;
  return KVT_OK;
}

// Null is not counted as a free, which keeps that difference right.
void kvt_model_free(kvt_model* model) {
  if (model == nullptr) return;
  ++gFrees;
  delete model;
}

#ifndef KVT_TEST_NO_BLOCKS
// The texts are translated one by one; the blocks serve to check the line counts and to report one
// method each.
int32_t kvt_translate_blocks(kvt_model* model, const char* const* texts, int32_t count, const int32_t* lines_per_block,
                             int32_t block_count, int32_t flags, char*** out_texts, int32_t* out_methods, char** err) {
  if (const int32_t status = checkTexts(model, texts, count, err); status != KVT_OK) return status;
  if (out_texts == nullptr || block_count < 0 || (block_count > 0 && (lines_per_block == nullptr || !out_methods)) ||
      flags != KVT_TRANSLATE_BLOCKS_FLAGS)
    return fail(KVT_ERR_INVALID_ARG, "bad block arguments", err);
  // The sum is 64 bits wide, so adding large int32 counts does not wrap round to a matching total.
  int64_t lines = 0;
  for (int32_t b = 0; b < block_count; ++b) lines += lines_per_block[b];
  if (lines != count) return fail(KVT_ERR_INVALID_ARG, "block line counts do not add up to the texts", err);
  // Outputs are handed out on failure too: the caller must give them back either way.
  *out_texts = handOutArray<char*>(static_cast<std::size_t>(count));
  // The array handed out above has only null slots at this point, which kvt_strings_free passes
  // over.
  if (model->translateStatus != KVT_OK)
    return fail(model->translateStatus, "injected translate status " + std::to_string(model->translateStatus), err);
  for (int32_t i = 0; i < count; ++i) (*out_texts)[i] = handOut(translate(*model, texts[i]).text);
  for (int32_t b = 0; b < block_count; ++b)
    out_methods[b] = model->proportional ? KVT_METHOD_PROPORTIONAL : KVT_METHOD_ALIGNED;
  return KVT_OK;
}
#endif

// Each item carries two outputs of its own, the text and the alignment array. Two texts thus put
// five outputs out: the item array, two texts and two arrays.
int32_t kvt_translate_aligned(kvt_model* model, const char* const* texts, int32_t count, kvt_aligned_item** out_items,
                              char** err) {
  if (const int32_t status = checkTexts(model, texts, count, err); status != KVT_OK) return status;
  if (out_items == nullptr) return fail(KVT_ERR_INVALID_ARG, "no out items", err);
  *out_items = handOutArray<kvt_aligned_item>(static_cast<std::size_t>(count));
  if (model->translateStatus != KVT_OK)
    return fail(model->translateStatus, "injected translate status " + std::to_string(model->translateStatus), err);
  for (int32_t i = 0; i < count; ++i) {
    const Translation translation = translate(*model, texts[i]);
    kvt_aligned_item& item = (*out_items)[i];
    item.text = handOut(translation.text);
    item.align_count = static_cast<int32_t>(translation.aligns.size());
    item.aligns = handOutArray<kvt_align>(translation.aligns.size());
    std::copy(translation.aligns.begin(), translation.aligns.end(), item.aligns);
  }
  return KVT_OK;
}

// Joins the lines with one blank and records where each lies, as begin and end byte pairs: line i
// has spans[2 * i] and spans[2 * i + 1]. The blank lies in no span.
int32_t kvt_join_lines(const char* const* lines, int32_t count, char** out_joined, int32_t* spans, char** err) {
  if (count < 0 || (count > 0 && (lines == nullptr || spans == nullptr)) || out_joined == nullptr)
    return fail(KVT_ERR_INVALID_ARG, "bad join arguments", err);
  std::string joined;
  for (int32_t i = 0; i < count; ++i) {
    // `out_joined` is still untouched here, but the spans of the lines before this one are already
    // written.
    if (lines[i] == nullptr) return fail(KVT_ERR_INVALID_ARG, "line " + std::to_string(i) + " is NULL", err);
    if (i > 0) joined += ' ';
    spans[2 * i] = static_cast<int32_t>(joined.size());
    joined += lines[i];
    spans[2 * i + 1] = static_cast<int32_t>(joined.size());
  }
  *out_joined = handOut(joined);
  return KVT_OK;
}

// Gives each line the part of the target that belongs to it, found by the alignments, by two sets
// of alignments through a pivot text, or by length when neither is usable.
int32_t kvt_split_lines(const char* source, const int32_t* spans, int32_t line_count, const char* target,
                        const kvt_align* source_pivot, int32_t source_pivot_count, const char* pivot,
                        const kvt_align* pivot_target, int32_t pivot_target_count, char*** out_lines,
                        int32_t* out_method, char** err) {
  if (source == nullptr || target == nullptr || line_count < 0 || (line_count > 0 && spans == nullptr) ||
      out_lines == nullptr || out_method == nullptr)
    return fail(KVT_ERR_INVALID_ARG, "bad split arguments", err);
  const std::string text(target);
  // Compares with line ends only, so a joining blank falls to the line after it: with ends 6 and
  // 13, byte 6 is in the second line. A byte past the last end goes to the last line.
  const auto lineOf = [&](int32_t sourceByte) {
    for (int32_t k = 0; k < line_count; ++k)
      if (sourceByte < spans[2 * k + 1]) return k;
    return line_count - 1;
  };
  // Each line's target range: [begin, end), begin > end while it has none.
  std::vector<std::pair<int32_t, int32_t>> ranges(static_cast<std::size_t>(line_count), {INT32_MAX, INT32_MIN});
  // A line's range grows to cover all its pieces, so the blanks between them come along.
  const auto take = [&](int32_t sourceByte, int32_t begin, int32_t end) {
    // Without lines lineOf would answer -1, which is no index into `ranges`.
    if (line_count == 0) return;
    auto& range = ranges[static_cast<std::size_t>(lineOf(sourceByte))];
    range = {std::min(range.first, begin), std::max(range.second, end)};
  };
  const bool direct = pivot == nullptr && source_pivot != nullptr && source_pivot_count > 0;
  const bool pivoted = pivot != nullptr && source_pivot != nullptr && source_pivot_count > 0 &&
                       pivot_target != nullptr && pivot_target_count > 0;
  if (direct) {
    for (int32_t a = 0; a < source_pivot_count; ++a)
      take(source_pivot[a].src_begin, source_pivot[a].tgt_begin, source_pivot[a].tgt_end);
  } else if (pivoted) {
    // Each pivot-to-target piece goes to the line of the first source piece whose pivot range
    // overlaps its own. The ends are exclusive, so 0 to 5 and 5 to 9 do not overlap.
    for (int32_t a = 0; a < pivot_target_count; ++a)
      for (int32_t s = 0; s < source_pivot_count; ++s)
        if (source_pivot[s].tgt_begin < pivot_target[a].src_end &&
            pivot_target[a].src_begin < source_pivot[s].tgt_end) {
          take(source_pivot[s].src_begin, pivot_target[a].tgt_begin, pivot_target[a].tgt_end);
          break;
        }
  } else {
    // In proportion to the lines' lengths, at token boundaries.
    int64_t total = 0;
    // Only the lines' own bytes count, not the blanks that join them.
    for (int32_t k = 0; k < line_count; ++k) total += spans[2 * k + 1] - spans[2 * k];
    for (const Token& token : tokenize(text)) {
      const double at = text.empty() ? 0.0 : static_cast<double>(token.begin) / static_cast<double>(text.size());
      int64_t sum = 0;
      int32_t k = 0;
      // Stops at the last line at the latest, which takes what is left. For two lines of 6 bytes
      // and "hello world", "hello" starts at 0 of 11 and goes to the first; "world" starts at 6 of
      // 11, past one half, and goes to the second.
      for (; k + 1 < line_count; ++k) {
        sum += spans[2 * k + 1] - spans[2 * k];
        if (total > 0 && at < static_cast<double>(sum) / static_cast<double>(total)) break;
      }
      if (line_count > 0) {
        auto& range = ranges[static_cast<std::size_t>(k)];
        range = {std::min(range.first, token.begin), std::max(range.second, token.end)};
      }
    }
  }
  *out_method = direct || pivoted ? KVT_METHOD_ALIGNED : KVT_METHOD_PROPORTIONAL;
  *out_lines = handOutArray<char*>(static_cast<std::size_t>(line_count));
  for (int32_t k = 0; k < line_count; ++k) {
    // A line that got nothing fails begin < end and receives an empty text, not a null slot.
    const auto [begin, end] = ranges[static_cast<std::size_t>(k)];
    (*out_lines)[k] =
        handOut(begin < end ? text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))
                            : std::string());
  }
  return KVT_OK;
}

// The texts go back before the array that holds their pointers. `count` must be the one the array
// was handed out for, as the array does not carry its length.
void kvt_strings_free(char** texts, int32_t count) {
  if (texts == nullptr) return;
  for (int32_t i = 0; i < count; ++i) giveBack(texts[i]);
  giveBack(texts);
}

void kvt_string_free(char* text) { giveBack(text); }

// Both outputs of each item go back first, since their pointers are read from the item array.
// Items left zeroed by a failed translation cost nothing here.
void kvt_aligned_free(kvt_aligned_item* items, int32_t count) {
  if (items == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    giveBack(items[i].text);
    giveBack(items[i].aligns);
  }
  giveBack(items);
}

// The counters are read one after another, so the figures fit together only while no other thread
// loads, frees or translates.
KVT_EXPORT void kvt_test_stats(kvt_test_stats_record* out) {
  if (out == nullptr) return;
  out->loads = gLoads;
  out->frees = gFrees;
  out->live_models = gLoads - gFrees;
  out->live_outputs = gLiveOutputs;
}

}  // extern "C"
