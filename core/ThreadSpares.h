// Objects a thread keeps for its next use of the kind instead of giving
// them back to the heap, at most `Max` of them. The store goes back to the
// heap when the thread ends; an object let go after that (while the
// program ends) goes straight back, which the flag tells: it is trivially
// destructible, so it can still be read then.
#ifndef KIV_CORE_THREADSPARES_H
#define KIV_CORE_THREADSPARES_H

#include <cstddef>
#include <new>

template <class T, std::size_t Max, void (*Dispose)(T *)> class ThreadSpares {
public:
    // A kept object, or null when there is none.
    static T *take()
    {
        Kept &k = kept;
        return k.count ? k.items[--k.count] : nullptr;
    }
    // Keeps the object, or disposes of it when the store is full or gone.
    static void keep(T *item)
    {
        Kept &k = kept;
        if (k.count < k.capacity && k.count < Max)
            k.items[k.count++] = item;
        else
            keepInNewRoom(item);
    }

private:
    // The store proper is plain data with a constant initial value, which
    // a thread reads without the call that sets up a thread-local object
    // of a class with a destructor: it is taken from and added to by the
    // hundred thousand. The object that gives the store back when the
    // thread ends is only touched as the store grows.
    struct Kept {
        T **items;
        std::size_t count, capacity;
        bool closed;
    };
    struct Owner {
        bool registered = false;
        ~Owner()
        {
            Kept &k = kept;
            T **items = k.items;
            std::size_t count = k.count;
            std::size_t capacity = k.capacity;
            k = Kept{nullptr, 0, 0, true};
            for (std::size_t i = 0; i < count; i++)
                Dispose(items[i]);
            if (items)
                release(items, capacity);
        }
    };
    // Sized where the compiler offers it, as a vector's room goes back;
    // clang declares the sized form only when asked to.
    static void release(T **items, std::size_t capacity)
    {
#if defined(__cpp_sized_deallocation)
        ::operator delete(items, capacity * sizeof(T *));
#else
        (void)capacity;
        ::operator delete(items);
#endif
    }
    // The room doubles from one object as a vector's would.
    static void keepInNewRoom(T *item)
    {
        Kept &k = kept;
        if (k.closed || k.count >= Max) {
            Dispose(item);
            return;
        }
        owner.registered = true;
        std::size_t capacity = k.capacity ? k.capacity * 2 : 1;
        T **items = static_cast<T **>(::operator new(capacity * sizeof(T *)));
        for (std::size_t i = 0; i < k.count; i++)
            items[i] = k.items[i];
        if (k.items)
            release(k.items, k.capacity);
        k.items = items;
        k.capacity = capacity;
        k.items[k.count++] = item;
    }
    static inline thread_local Kept kept = {nullptr, 0, 0, false};
    static inline thread_local Owner owner;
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
