// A static library defined outside src/ that a program links: calls of the host that leave no
// symbol to read (the compiler makes each an instruction, or the call an allowed one).
#include <libxml/parser.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>

long rawSystemCall() {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(39L) : "rcx", "r11", "memory");
    return result;
}

unsigned long long timestamps() {
    unsigned aux = 0;
    return __rdtsc() + __builtin_ia32_rdtsc() + __builtin_ia32_rdtscp(&aux);
}

__attribute__((target("rdrnd"))) unsigned long long processorRandom() {
    unsigned long long value = 0;
    return __builtin_ia32_rdrand64_step(&value) ? value : 0;
}

bool processorFacts() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && __builtin_cpu_supports("avx2");
}
#endif

// An entity the document declares is read from a host file by the parse itself.
bool entityParse(const char* text, int size) {
    xmlDocPtr doc =
        xmlReadMemory(text, size, nullptr, nullptr, XML_PARSE_NOENT | XML_PARSE_DTDLOAD);
    xmlFreeDoc(doc);
    return doc != nullptr;
}
