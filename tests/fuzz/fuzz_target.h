#pragma once
// What each fuzz target defines: the libFuzzer entry point, and seed inputs of the shapes the
// code under test must judge (the standalone driver starts from them; `--write-seeds` puts them
// in a folder as a libFuzzer corpus).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

std::vector<std::string> qiro_fuzz_seeds();
