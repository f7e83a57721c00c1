/* Peer check of the test kernel from C: plugin model-folder text -> prints the translation. */
#include <dlfcn.h>
#include <stdio.h>

#include "kvt_api.h"

/* Exit code 2 means wrong arguments or a kernel that would not load, 1 a failed model load or
   translation, 0 success. */
int main(int argc, char** argv) {
  void* kernel = argc == 4 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
  if (kernel == NULL) return fprintf(stderr, "usage: plugin folder text (%s)\n", dlerror()), 2;
  kvt_model_load_t* load = (kvt_model_load_t*)dlsym(kernel, "kvt_model_load");
  kvt_translate_blocks_t* translate = (kvt_translate_blocks_t*)dlsym(kernel, "kvt_translate_blocks");
  kvt_strings_free_t* strings_free = (kvt_strings_free_t*)dlsym(kernel, "kvt_strings_free");
  kvt_string_free_t* string_free = (kvt_string_free_t*)dlsym(kernel, "kvt_string_free");
  kvt_model_free_t* model_free = (kvt_model_free_t*)dlsym(kernel, "kvt_model_free");
  kvt_model* model = NULL;
  char *err = NULL, **out = NULL;
  const char* texts[1] = {argv[3]};
  int32_t lines = 1, method = KVT_METHOD_PROPORTIONAL;
  int32_t status = load(argv[2], KVT_MODEL_LOAD_FLAGS, &model, &err);
  /* Runs only after a successful load; otherwise status keeps the load's code and out stays NULL,
     which the printout shows as empty text. */
  if (status == KVT_OK) status = translate(model, texts, 1, &lines, 1, KVT_TRANSLATE_BLOCKS_FLAGS, &out, &method, &err);
  printf("status=%d method=%d text=%s err=%s\n", status, method, out && out[0] ? out[0] : "", err ? err : "");
  /* The kernel's own functions release what it handed out, so dlclose comes last: it may unmap
     their code. */
  strings_free(out, 1), string_free(err), model_free(model), dlclose(kernel);
  return status == KVT_OK ? 0 : 1;
}
