#pragma once

#include <string>

#include "engine/error.h"

namespace engine {

// A shared library the engine opens itself, by its run-time soname, rather
// than having the dynamic linker load it before main: the optional parts
// (the sound mixer, the web client, the picture codecs) and everything they
// pull in are then only paid for by a run that uses them.
//
// A library once opened stays loaded for the rest of the process; there is
// deliberately no close. The function tables bound from it are process-wide
// and are still called during static destruction (clips freed after the
// device, the web client torn down at exit), the mixer's own audio thread
// may still be running then, and LeakSanitizer can only name a library in a
// trace while it is mapped. Opening the same soname twice is cheap: the
// dynamic linker hands back the copy already loaded.
class SharedLibrary {
  public:
    // Opens `soname` with every symbol bound at once (so a broken install
    // fails here, not at some later call) and kept local to this handle.
    // The error names the library and gives the loader's reason.
    static ErrorOr<SharedLibrary> Open(std::string soname);

    const std::string& Name() const { return _name; }

    // The address of `symbol`; the error names the symbol and the library.
    // A symbol that resolves to null counts as missing.
    ErrorOr<void*> Symbol(const char* symbol) const;

    // Binds `slot` to `symbol`, which must have the slot's function type
    // (declared by the library's own header: decltype(&::Mix_Init)).
    template <typename Function>
    ErrorOr<void> Bind(Function*& slot, const char* symbol) const {
        void* address = TRY(Symbol(symbol));
        // dlsym hands back functions as data pointers; POSIX makes the two
        // interchangeable.
        slot = reinterpret_cast<Function*>(address);
        return {};
    }

  private:
    SharedLibrary(std::string name, void* handle) : _name(std::move(name)), _handle(handle) {}

    std::string _name;
    void* _handle = nullptr;  // never closed, see above
};

// The outcome of binding a table of a library's calls: kept for the whole
// process and never destroyed, because sounds, pictures and transfers freed
// during static destruction still call through the table, in whatever order
// the statics go. Held in a function-local static, it is also bound exactly
// once, by whichever thread asks first, while the others wait.
template <typename Calls>
class LibraryCalls {
  public:
    explicit LibraryCalls(ErrorOr<Calls> bound) : _bound(std::move(bound)) {}
    // Leaves the table in place on purpose (see above).
    ~LibraryCalls() {}
    LibraryCalls(const LibraryCalls&) = delete;
    LibraryCalls& operator=(const LibraryCalls&) = delete;

    const ErrorOr<Calls>& Get() const { return _bound; }

  private:
    union {
        ErrorOr<Calls> _bound;
    };
};

}  // namespace engine
