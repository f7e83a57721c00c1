// Where the build made the tests' dictionary kernel and where its model is. The only source of the
// tool compiled with those paths: a compiler cache then serves render_tool.cpp's object to a clone
// of the checkout in another folder.
const char* testTranslatorLibrary() { return KELVANE_RENDER_TEST_TRANSLATOR; }
const char* testTranslatorModel() { return KELVANE_RENDER_TEST_TRANSLATOR_MODEL; }
