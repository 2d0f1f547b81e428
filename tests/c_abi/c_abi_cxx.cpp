// The same program built as C++: the public headers must compile cleanly
// in both languages, with the same meaning.
#include "c_abi.c"
