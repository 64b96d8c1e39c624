// The shared module is built from the module's archive; this unit only gives
// the library a source of its own.
