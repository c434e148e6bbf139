// What the fuzzers check on one input. The libFuzzer binaries and the
// regression test (which replays the seeds and every input that once found a
// fault) share these, so a fault found once stays found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Loads the bytes as a precompiled chunk. When the loader accepts them, the
// result is listed, dumped, loaded again and dumped again: the dump must load
// and reproduce itself, and so must its stripped form. Returns a description
// of the first fault seen, or "" when there is none.
std::string check_loader_input(const uint8_t* data, size_t size);

// Compiles the bytes as Lua source. When the parser accepts them, every
// function it made must pass the loader's code check, and the dump must load
// and reproduce itself. Returns a description of the first fault, or "".
std::string check_parser_input(const uint8_t* data, size_t size);

// Reads the bytes as a PNG file. When the reader accepts them, the picture is
// made into bitmap families (at standard density, and as a double-density
// picture when its sides are even), which must read back member by member
// with the picture's size and transparency. Returns the first fault, or "".
std::string check_picture_input(const uint8_t* data, size_t size);

// Reads the bytes as a bitmap family. When the reader accepts them, every
// member must lie inside the bytes and decode to its rows (row_bytes * height
// bytes; an uncompressed member's rows are its bytes). Returns the first
// fault, or "".
std::string check_bitmap_input(const uint8_t* data, size_t size);

// Carries out the packaging step of the run that the bytes describe (options,
// names, resource files, pictures, an existing output) in a scratch folder,
// and checks the outcome against a model of the packaging rules: the
// expected failure with the folder as it was, or a database that loads in our
// reader and lists exactly the expected resources. Returns a description of
// the first fault, or "".
std::string check_package_input(const uint8_t* data, size_t size);

// Describes the bytes as a database file, as -info -l does. A refusal must
// say where the fault lies (an offset); an accepted database must have the
// data of every entry inside the file and in list order, and describing it
// must not fail. Returns the first fault, or "".
std::string check_info_input(const uint8_t* data, size_t size);

// Extracts the bytes as a database file into a scratch folder, as -extract
// does. A damaged database must be refused with the reader's message and two
// entries of one file name refused; either way no folder is left. Otherwise
// the folder must hold exactly the entries' files, named as documented, with
// their bytes, and the order list; and -res of the folder must give back
// every entry that is not empty, in order, unless it refuses one that it
// refuses anywhere (a reserved type, the version, an oversized one).
// Returns the first fault, or "".
std::string check_extract_input(const uint8_t* data, size_t size);

// Sends standard output, where the listing goes, to /dev/null.
void silence_listing();

// Ends the fuzzer's run, with the input saved, when fault is not "": a
// libFuzzer entry hands it what a check above returned.
void stop_on_fault(const std::string& fault);

}  // namespace fuzz
