# Run inside gdb (gdb -batch -x dwarflocals.py <program>): prints
# "function|parameter|type|parameter" for each parameter in order, then
# "function|local|type|kept" for each automatic local of each function of
# the program's own source file, nested blocks included and the blocks of
# inlined functions left out. "kept" is "gone" where the debug information
# gives the local no location anywhere (optimised out), else "kept".
import gdb


def own_functions():
    main = gdb.lookup_global_symbol("main")
    names = set()
    for block in (main.symtab.global_block(), main.symtab.static_block()):
        for symbol in block:
            if symbol.is_function and symbol.name not in names:
                names.add(symbol.name)
                yield symbol


def outer_block(function):
    try:
        block = gdb.block_for_pc(int(function.value().address))
    except gdb.error:
        return None
    while block and not (block.function and block.function.name == function.name):
        block = block.superblock
    return block


def add_locals(block, found):
    for symbol in block:
        if symbol.is_variable and symbol.addr_class != gdb.SYMBOL_LOC_STATIC:
            found.setdefault(symbol.name, (str(symbol.type), symbol.addr_class))


for function in own_functions():
    outer = outer_block(function)
    if not outer:
        continue
    for symbol in outer:
        if symbol.is_argument:
            print("%s|%s|%s|parameter" % (function.name, symbol.name, symbol.type))
    found = {}
    add_locals(outer, found)
    # gdb lists no child blocks: the chain of blocks of each address, up to
    # the function's own, finds the nested ones; those in or under the block
    # of an inlined function belong to that function.
    for pc in range(outer.start, min(outer.end, outer.start + 65536)):
        chain = []
        block = gdb.block_for_pc(pc)
        while block and not (block.start == outer.start and block.end == outer.end
                             and block.function):
            chain.append(block)
            block = block.superblock
        for block in reversed(chain):
            if block.function is not None:
                break
            add_locals(block, found)
    for name, (type, where) in found.items():
        kept = "gone" if where == gdb.SYMBOL_LOC_OPTIMIZED_OUT else "kept"
        print("%s|%s|%s|%s" % (function.name, name, type, kept))
