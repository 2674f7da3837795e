// Memory of the class interface: aligned heap blocks, atomic counters and RefPtr.
#pragma once

#include <cstddef>

namespace gx {

// Aligned heap blocks (the allocator behind gxAlloc): 64-byte aligned; blocks of 2 MB and more
// start on a 2 MB boundary and ask the system for huge pages.
void* fastMalloc(size_t size);
void fastFree(void* ptr);

// Atomic add on a counter; returns the previous value.
inline int atomicAdd(int* counter, int delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_ACQ_REL);
}

// ---- RefPtr: reference counted smart pointer ---------------------------------------------------

template <typename T> struct RefPtrDeleter {
    void operator()(T* obj) const { delete obj; }
};

// Shares one object between copies; the last release calls delete_obj (delete by default;
// specialise RefPtr<T>::delete_obj for objects released otherwise).
template <typename T> class RefPtr {
  public:
    RefPtr() : obj(nullptr), refcount(nullptr) {}
    RefPtr(T* p) : obj(p), refcount(p ? new int(1) : nullptr) {}
    RefPtr(const RefPtr& p) : obj(p.obj), refcount(p.refcount) { addref(); }
    RefPtr(RefPtr&& p) noexcept : obj(p.obj), refcount(p.refcount) {
        p.obj = nullptr;
        p.refcount = nullptr;
    }
    ~RefPtr() { release(); }
    RefPtr& operator=(const RefPtr& p) {
        if (this != &p) {
            RefPtr tmp(p);
            swap(tmp);
        }
        return *this;
    }
    RefPtr& operator=(RefPtr&& p) noexcept {
        if (this != &p) {
            release();
            swap(p);
        }
        return *this;
    }
    void swap(RefPtr& p) noexcept {
        T* o = obj;
        int* c = refcount;
        obj = p.obj;
        refcount = p.refcount;
        p.obj = o;
        p.refcount = c;
    }
    void addref() {
        if (refcount) atomicAdd(refcount, 1);
    }
    void release() {
        if (refcount && atomicAdd(refcount, -1) == 1) {
            delete_obj();
            delete refcount;
        }
        obj = nullptr;
        refcount = nullptr;
    }
    void delete_obj() { RefPtrDeleter<T>()(obj); }
    bool empty() const { return obj == nullptr; }
    T* get() const { return obj; }
    T* operator->() const { return obj; }
    T& operator*() const { return *obj; }
    operator T*() const { return obj; }

    T* obj;
    int* refcount;
};

} // namespace gx
