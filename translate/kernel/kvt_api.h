/* The translation kernel plug-in's C interface, version 1: the program opens a kernel with dlopen
 * (kernel_library.h) and reaches it only through these functions. A kernel reads one model folder
 * per direction (model.intgemm.alphas.bin, vocab.spm or srcvocab.spm and trgvocab.spm, and maybe
 * the shortlist lex.s2t.bin) in the model format "bergamot-intgemm8-alphas".
 *
 * Rules every function keeps:
 *   - counts are int32; results come through out-parameters the caller presets to NULL; `err` is
 *     the out-parameter of an error text;
 *   - whatever the kernel hands out goes back to it, after every call, success or not, also when
 *     NULL: texts through kvt_string_free, text arrays through kvt_strings_free, aligned items
 *     through kvt_aligned_free. The build text is the kernel's own and is never freed;
 *   - calls that take a model never overlap; kvt_join_lines and kvt_split_lines may run on other
 *     threads meanwhile. */
#ifndef KELVANE_KVT_API_H
#define KELVANE_KVT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version kvt_abi_version must return. */
#define KVT_ABI_VERSION 1

/* Statuses. Any other non-zero value counts as an internal fault. */
enum {
  KVT_OK = 0,
  KVT_ERR_INVALID_ARG = -1,
  KVT_ERR_IO = -2,
  KVT_ERR_MODEL = -3, /* an error text containing "shortlist" means the shortlist is rejected */
  KVT_ERR_TRANSLATE = -4,
  KVT_ERR_OOM = -5,
  KVT_ERR_INTERNAL = -6,
  KVT_ERR_UNSUPPORTED = -7
};

/* The int32 options words of interface version 1: of kvt_model_load and of kvt_translate_blocks. */
enum { KVT_MODEL_LOAD_FLAGS = 1, KVT_TRANSLATE_BLOCKS_FLAGS = 0 };

/* A split method: 0 when the lines were split along the word alignments, anything else when they
 * were split in proportion to their lengths. Method buffers are preset to the proportional value. */
#define KVT_METHOD_ALIGNED 0
#define KVT_METHOD_PROPORTIONAL 1

typedef struct kvt_model kvt_model;

/* One word alignment, in byte offsets of the UTF-8 texts; ends are exclusive. */
typedef struct kvt_align {
  int32_t tgt_begin;
  int32_t tgt_end;
  int32_t src_begin;
  int32_t src_end;
  float prob;
} kvt_align;

#ifdef __cplusplus
static_assert(sizeof(kvt_align) == 20, "kvt_align is four int32 and a float, unpadded");
#else
_Static_assert(sizeof(kvt_align) == 20, "kvt_align is four int32 and a float, unpadded");
#endif

/* One translated text with its alignments against its source. */
typedef struct kvt_aligned_item {
  char* text;
  kvt_align* aligns;
  int32_t align_count;
} kvt_aligned_item;

/* The function types; the loader keeps pointers of these types. */
typedef int32_t kvt_abi_version_t(void);
typedef const char* kvt_build_info_t(void);
/* Loads the model of `folder` with KVT_MODEL_LOAD_FLAGS. */
typedef int32_t kvt_model_load_t(const char* folder, int32_t flags, kvt_model** out_model, char** err);
typedef void kvt_model_free_t(kvt_model* model);
/* Translates `count` texts; the blocks are runs of consecutive texts, `lines_per_block[b]` texts in
 * block b. `out_texts` gets one text per input text, `out_methods` (the caller's buffer of
 * `block_count`, preset to 1) one method per block. */
typedef int32_t kvt_translate_blocks_t(kvt_model* model, const char* const* texts, int32_t count,
                                       const int32_t* lines_per_block, int32_t block_count, int32_t flags,
                                       char*** out_texts, int32_t* out_methods, char** err);
/* Translates `count` texts; `out_items` gets one item per text. */
typedef int32_t kvt_translate_aligned_t(kvt_model* model, const char* const* texts, int32_t count,
                                        kvt_aligned_item** out_items, char** err);
/* Joins `count` lines into one text; `spans` (the caller's 2 x count, preset to 0) gets each
 * line's begin and end in the joined text, to be handed back unchanged to kvt_split_lines. */
typedef int32_t kvt_join_lines_t(const char* const* lines, int32_t count, char** out_joined, int32_t* spans,
                                 char** err);
/* Splits the translation `target` of the joined `source` back onto its `line_count` lines, along
 * the source-to-target alignments, or through the pivot text's two alignment lists, when given.
 * `out_lines` gets one text per line, `out_method` (preset to 1) the method used. */
typedef int32_t kvt_split_lines_t(const char* source, const int32_t* spans, int32_t line_count, const char* target,
                                  const kvt_align* source_pivot, int32_t source_pivot_count, const char* pivot,
                                  const kvt_align* pivot_target, int32_t pivot_target_count, char*** out_lines,
                                  int32_t* out_method, char** err);
typedef void kvt_strings_free_t(char** texts, int32_t count);
typedef void kvt_string_free_t(char* text);
typedef void kvt_aligned_free_t(kvt_aligned_item* items, int32_t count);

/* A kernel defines KVT_EXPORT as its export attribute before including this header. */
#ifndef KVT_EXPORT
#define KVT_EXPORT
#endif

KVT_EXPORT kvt_abi_version_t kvt_abi_version;
KVT_EXPORT kvt_build_info_t kvt_build_info;
KVT_EXPORT kvt_model_load_t kvt_model_load;
KVT_EXPORT kvt_model_free_t kvt_model_free;
KVT_EXPORT kvt_translate_blocks_t kvt_translate_blocks;
KVT_EXPORT kvt_translate_aligned_t kvt_translate_aligned;
KVT_EXPORT kvt_join_lines_t kvt_join_lines;
KVT_EXPORT kvt_split_lines_t kvt_split_lines;
KVT_EXPORT kvt_strings_free_t kvt_strings_free;
KVT_EXPORT kvt_string_free_t kvt_string_free;
KVT_EXPORT kvt_aligned_free_t kvt_aligned_free;

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_KVT_API_H */
