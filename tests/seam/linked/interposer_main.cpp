// A program that defines C library functions the platform calls: the dynamic linker binds the
// platform's calls to these, so the platform would read this program's answers.
extern "C" {
__attribute__((visibility("default"))) char* getenv(const char*) { return nullptr; }
__attribute__((visibility("default"))) int open(const char*, int, ...) { return -1; }
}

int main() { return 0; }
