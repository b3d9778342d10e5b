// GIO's MIME reader keeps a few blocks of its first load that no pointer
// reaches. GIO has no frame pointers, so the fast unwinder stops inside it
// and a leak suppression could only name the whole library. With full
// stacks the suppression names the GIO call we make instead (see
// scripts/lsan.supp). Options given in ASAN_OPTIONS still come on top.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
