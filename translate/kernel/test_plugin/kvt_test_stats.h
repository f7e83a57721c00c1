/* The test kernel's one extra export: how many models it loaded and freed, and how many of the
 * outputs it handed out (texts, text arrays, item arrays, alignment arrays) are still out. */
#ifndef KELVANE_KVT_TEST_STATS_H
#define KELVANE_KVT_TEST_STATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvt_test_stats_record {
  int32_t loads;
  int32_t frees;
  int32_t live_models;
  int32_t live_outputs;
} kvt_test_stats_record;

typedef void kvt_test_stats_t(kvt_test_stats_record* out);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_KVT_TEST_STATS_H */
