// Shared by the fuzz targets that read a file through the platform: one computer, MASTER, with a
// drive C, on which the target writes its input where the program would find it.
#pragma once

#include <filesystem>

#include "platform/sim/builder.h"

struct FuzzDomain {
    plat::SimDomainBuilder sim;
    std::filesystem::path file;  // where C:\<folder>\<name> of MASTER lives on this machine

    FuzzDomain(const char* folder, const char* name) {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local().x64().drive(L'C', 40_GB, 10_GB);
        file = sim.node(L"MASTER").driveDir(L'C') / folder / name;
        std::filesystem::create_directories(file.parent_path());
    }
};
