// The precompiled headers' own target needs one source file to exist.
