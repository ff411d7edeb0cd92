// Objects a thread keeps for its next use of the kind instead of giving
// them back to the heap, at most `Max` of them. The store goes back to the
// heap when the thread ends; an object let go after that (while the
// program ends) goes straight back, which the flag tells: it is trivially
// destructible, so it can still be read then.
#ifndef KIV_CORE_THREADSPARES_H
#define KIV_CORE_THREADSPARES_H

#include <cstddef>
#include <new>
#include <vector>

template <class T, std::size_t Max, void (*Dispose)(T *)> class ThreadSpares {
public:
    // A kept object, or null when there is none.
    static T *take()
    {
        if (closed || store.items.empty())
            return nullptr;
        T *item = store.items.back();
        store.items.pop_back();
        return item;
    }
    // Keeps the object, or disposes of it when the store is full or gone.
    static void keep(T *item)
    {
        if (closed || store.items.size() >= Max)
            Dispose(item);
        else
            store.items.push_back(item);
    }

private:
    struct Store {
        std::vector<T *> items;
        ~Store()
        {
            closed = true;
            for (T *item : items)
                Dispose(item);
        }
    };
    static inline thread_local bool closed = false;
    static inline thread_local Store store;
};

// The memory of the objects of one class, kept on each thread for the
// class's next object: for a class made and freed by the hundred thousand,
// its operator new and delete. Memory of another size (a derived class's)
// comes from the heap.
template <class T, std::size_t Max> class SpareMemory {
public:
    static void *allocate(std::size_t size)
    {
        void *memory = size == sizeof(T) ? Spares::take() : nullptr;
        return memory ? memory : ::operator new(size);
    }
    static void release(void *memory)
    {
        if (memory)
            Spares::keep(memory);
    }

private:
    static void dispose(void *memory) { ::operator delete(memory); }
    typedef ThreadSpares<void, Max, dispose> Spares;
};

#endif
