#!/usr/bin/env bash
# Parameters and locals that DWARF 3 names print under their source names
# and types: gdb stops in each function of the x86-64 -O0 build and lists
# its arguments and locals with their types (info args, info locals,
# whatis); the decompiled prototype must give the same names and types in
# order, the declaration block every local, and no frame slot may print
# under a made-up name. The i386 -O0 build must declare the same; the i386
# -O2 build, whose parameters stay on the stack, and the x86-64 -O2 build,
# which keeps them in registers, their parameters.
# Usage: bash dwarfnames.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

functions="weigh count_bits scaled"
prog64=$fixtures/dwarfnames64_O0
command -v gdb >/dev/null || { echo "FAIL: gdb is not installed"; exit 1; }

# "name|type" lines of the arguments, then "-" and those of the locals.
for fn in $functions; do
    gdb -q -batch -nx -ex "break $fn" -ex run -ex 'info args' -ex 'echo ---\n' \
        -ex 'info locals' "$prog64" </dev/null >"$tmp/$fn.gdb" 2>/dev/null
    names=$(sed -n '/^Breakpoint 1, /,$p' "$tmp/$fn.gdb" | grep -E '^([a-z_]+ = |---)' |
        sed 's/ = .*//')
    : >"$tmp/$fn.vars"
    for name in $names; do
        if [ "$name" = --- ]; then echo - >>"$tmp/$fn.vars"; continue; fi
        type=$(gdb -q -batch -nx -ex "break $fn" -ex run -ex "whatis $name" "$prog64" \
            </dev/null 2>/dev/null | sed -n 's/^type = //p')
        echo "$name|$type" >>"$tmp/$fn.vars"
    done
    grep -q '|' "$tmp/$fn.vars" || { echo "FAIL: gdb lists nothing for $fn"; fail=1; }
done

# C type names as both sides spell them: no blanks, "long int" as "long".
# A qualified C++ name prints as one identifier ("geo::Box" as geo__Box),
# C++ names no "struct", and a reference is a pointer in C.
norm() {
    sed -e 's/long int/long/g' -e 's/short int/short/g' -e 's/::/__/g' -e 's/struct //g' \
        -e 's/&/*/g' -e 's/ //g'
}

compare() {   # build, what: args; locals (args and locals); all (no unnamed slot either); [functions]
    local build=$1 what=$2 fns=${3:-$functions} out="$tmp/$1.c" fn text header line name type
    "$kivcli" "$fixtures/dwarfnames$build" "$out" </dev/null >/dev/null 2>&1
    for fn in $fns; do
        text=$(sed -n "/^[a-z][a-z ]* $fn(/,/^}\$/p" "$out")
        [ -n "$text" ] || { echo "FAIL: $build: no procedure $fn"; fail=1; continue; }
        header=$(printf '%s\n' "$text" | head -1 | sed 's/^.*(//; s/)$//' | norm)
        want=$(sed '/^-$/,$d' "$tmp/$fn.vars" | while IFS='|' read -r name type; do
            printf '%s%s,' "$type" "$name"; done | norm | sed 's/,$//')
        check "$build $fn: parameters" "$want" "$header"
        ! printf '%s\n' "$text" | grep -qE '\b_a[0-9]+\b' ||
            { echo "FAIL: $build $fn: a parameter prints without its name"; fail=1; }
        [ "$what" = args ] && continue
        sed '1,/^-$/d' "$tmp/$fn.vars" | while IFS='|' read -r name type; do
            line=$(printf '%s\n' "$text" | sed -n '3,/^$/p' | grep -E "^    [^=(]* $name;" |
                sed 's/;.*//; s/ [a-z_]*$//' | norm)
            [ "$line" = "$(printf '%s' "$type" | norm)" ] ||
                echo "FAIL: $build $fn: local $name is not declared as $type ($line)"
        done | tee -a "$tmp/failures"
        [ "$what" = all ] || continue
        ! printf '%s\n' "$text" | grep -qE '\b_[av][0-9]+\b' ||
            { echo "FAIL: $build $fn: a frame slot prints without its name"; fail=1; }
    done
}

# C++ on x86-64: gdb stops in a function taking a reference, a constant
# member function and a constructor; each prototype lists gdb's arguments
# (info args, whatis) under the same names and types: a qualified class as
# its C identifier, a reference as the pointer that C has for it.
prog=$fixtures/dwarf3_cpp64_O0
"$kivcli" "$prog" "$tmp/cpp64.c" </dev/null >/dev/null 2>&1
for fn in use geo::Box::size geo::Box::Box; do
    names=$(gdb -q -batch -nx -ex "break $fn" -ex run -ex 'info args' "$prog" </dev/null 2>/dev/null |
        sed -n '/^Breakpoint 1, /,$p' | grep -E '^[a-z_]+ = ' | sed 's/ = .*//')
    [ -n "$names" ] || { echo "FAIL: gdb lists no arguments of $fn"; fail=1; continue; }
    want=$(for name in $names; do
        type=$(gdb -q -batch -nx -ex "break $fn" -ex run -ex "whatis $name" "$prog" \
            </dev/null 2>/dev/null | sed -n 's/^type = //p')
        printf '%s %s\n' "$type" "$name"
    done | paste -sd, | norm)
    header=$(grep -E "^([a-zA-Z_].*[ *])?$fn\(" "$tmp/cpp64.c" | head -1 | sed 's/^[^(]*(//; s/)$//' | norm)
    check "cpp64_O0 $fn: parameters" "$want" "$header"
done

compare 64_O0 all
# i386 -O0 copies a short or char argument into a local slot that the debug
# information gives the parameter's name: that copy is the parameter.
compare 32_O0 all
compare 32_O2 args
# m68k -O0 reads a short or char argument's whole slot before copying it:
# the slot is the parameter, never an extra one.
compare m68k_O0 args
# x86-64 -O2 keeps the parameters in their argument registers: a register
# used in the parameter's width only prints as the parameter, and so does a
# short or char argument that the body only reads as the 32-bit register
# its callers widened it into.
compare 64_O2 args
# At -O2 count_bits keeps bits in a register over an address range (a
# location list): the temporary set there is declared and printed as bits.
compare 32_O2 locals count_bits
compare 64_O2 locals count_bits
for fn in weigh count_bits scaled; do
    ! sed -n "/^[a-z][a-z ]* $fn(/,/^}\$/p" "$tmp/64_O2.c" | grep -qE '__[er]?(di|si|dx)\b' ||
        { echo "FAIL: 64_O2 $fn: a parameter prints as its register"; fail=1; }
done
# The debug information's register at the entry names a parameter that
# the convention would place on the stack: i386 -O2 calls the local mix
# with its arguments in eax, edx and ecx.
mix=$(sed -n "/^[a-z][a-z ]* mix(/,/^}\$/p" "$tmp/32_O2.c")
printf '%s\n' "$mix" | grep -qE '\ba\b' && ! printf '%s\n' "$mix" | grep -q '__e' ||
    { echo "FAIL: 32_O2 mix: register parameters print as registers: $mix"; fail=1; }
# Its caller passes them there too: main's call gives mix all three.
grep -qE '\bmix\([^,()]+, [^,()]+ \+ 1, [^,()]+ \+ 2\)' "$tmp/32_O2.c" ||
    { echo "FAIL: 32_O2 main: the call of mix lost its register arguments"; fail=1; }
# A local that the debug information places in a register only from some
# address on names no temporary set before: at -O2 weigh's diff is in eax
# only after the subtraction, not where eax is loaded with p; sum is in edx
# after the product. Each keeps its own statement, as the source has it.
weigh=$(sed -n "/^[a-z][a-z ]* weigh(/,/^}\$/p" "$tmp/32_O2.c")
printf '%s\n' "$weigh" | grep -qE '^    diff = [^;=]+ - [^;=]+;$' &&
    printf '%s\n' "$weigh" | grep -qE '^    sum = [^;=]+ \* scale;$' &&
    [ "$(printf '%s\n' "$weigh" | grep -cE '^    (diff|sum) = ')" = 2 ] ||
    { echo "FAIL: 32_O2 weigh: diff and sum are not set once each, from their values: $weigh"; fail=1; }

# The processors whose debug registers are their general registers name
# the parameters and the register local as x86 does; scaled's short and
# char arguments arrive widened to 32 bits and print as themselves. m68k
# passes count_bits' value on the stack, where its location list starts.
# MIPS keeps bits in v0 as a register of its own, set only inside bits'
# ranges: the register is bits.
for build in arm_O2 mips_O2 ppc_O2 sparc_O2 m68k_O2; do
    out="$tmp/$build.c"
    "$kivcli" "$fixtures/dwarfnames$build" "$out" </dev/null >/dev/null 2>&1
    body=$(sed -n "/^[a-z][a-z ]* scaled(/,/^}\$/p" "$out" | sed '1,2d')
    printf '%s\n' "$body" | grep -qE '\bstep\b' && printf '%s\n' "$body" | grep -qE '\bshift\b' &&
        ! printf '%s\n' "$body" | grep -q '__' ||
        { echo "FAIL: $build scaled: narrow parameters print as registers: $body"; fail=1; }
    ! sed -n "/^[a-z][a-z ]* \(weigh\|count_bits\|scaled\)(/,/^}\$/p" "$out" |
        grep -qE '\b_a[0-9]+\b' ||
        { echo "FAIL: $build: a parameter prints without its name"; fail=1; }
    # main's pr lies at an offset from the call frame's address, which is
    # the stack pointer at the entry where the call pushes no return
    # address: the store of 7 is pr.second. PowerPC's main keeps no frame
    # slots of its own (its frame is r1 as the caller left it).
    [ "$build" = ppc_O2 ] || sed -n '/^int main(/,/^}$/p' "$out" | grep -qE '^    pr\.second = 7;' ||
        { echo "FAIL: $build main: the store to pr.second names no pr"; fail=1; }
    [ "$build" = m68k_O2 ] && continue
    sed -n "/^[a-z][a-z ]* count_bits(/,/^}\$/p" "$out" | grep -qE '^    unsigned int bits;' ||
        { echo "FAIL: $build count_bits: bits is not declared"; fail=1; }
done

# Every local of the optimised builds that the debug information gives a
# location somewhere in the code (gdb reads the lists of locals and their
# types, nested blocks included) is declared under its name and type in
# its procedure, and the procedures list their parameters as gdb does (the
# C++ ones under their qualified names, less the compiler's own hidden
# parameters such as a destructor's __in_chrg, which the code never
# receives). The table holds the locals known to print otherwise (none).
open_locals="
"
optimised="dwarfnames32_O2 dwarfnames64_O2 dwarflocals32_O2 dwarflocals64_O2
    dwarflocals32_O2_dwarf2 dwarflocals64_O2_dwarf2 dwarf2_c_O2 dwarf3_c_O2 dwarf3_cpp_O2"
# The C++ builds at every level: DWARF 2 has no namespaces, so gdb and the
# prototypes name its classes unqualified.
cpp="dwarf2_cpp_O0 dwarf3_cpp64_O0 dwarf3_cpp64_O2"
named=0 right=0
for build in $optimised $cpp; do
    gdb -q -batch -nx -x "$(dirname "${BASH_SOURCE[0]}")/dwarflocals.py" "$fixtures/$build" \
        </dev/null 2>/dev/null >"$tmp/$build.locals"
    [ -s "$tmp/$build.locals" ] || { echo "FAIL: gdb lists no locals of $build"; fail=1; }
    "$kivcli" "$fixtures/$build" "$tmp/$build.out.c" </dev/null >/dev/null 2>&1
    while IFS='|' read -r fn name type kept; do
        [ "$kept" = parameter ] && [ "${name#__}" = "$name" ] &&
            printf '%s|%s %s\n' "${fn%%(*}" "$type" "$name"
    done <"$tmp/$build.locals" | uniq >"$tmp/$build.parameters"
    for fn in $(cut -d'|' -f1 "$tmp/$build.parameters" | uniq); do
        want=$(grep -F "$fn|" "$tmp/$build.parameters" | sed 's/^[^|]*|//' | paste -sd, | norm)
        # The demangled name may hold a blank before a comma or a closing
        # angle bracket of template arguments ("twice<int >").
        re=$(printf '%s' "$fn" | sed 's/[][\.*^$+?(){}|/]/\\&/g; s/[,>]/ ?&/g')
        header=$(grep -E "^([a-zA-Z_].*[ *])?$re\(" "$tmp/$build.out.c" | head -1 |
            sed 's/^[^(]*(//; s/)$//' | norm)
        check "$build $fn: parameters" "$want" "$header"
    done
    while IFS='|' read -r fn name type kept; do
        [ "$kept" = kept ] || continue
        fn=${fn%%(*}
        named=$((named + 1))
        # "int values[4]" and "int[4] values" both declare an array.
        line=$(sed -n "/^[a-zA-Z_].*[ *]$fn(/,/^}\$/p" "$tmp/$build.out.c" | sed -n '3,/^$/p' |
            sed -nE "s/^    ([^=(]*[^ ]) \**$name(\[[0-9]+\])?;.*/\1\2/p" | head -1 | norm)
        if [ "$line" = "$(printf '%s' "$type" | norm)" ]; then
            right=$((right + 1))
            ! printf '%s\n' "$open_locals" | grep -qx "$build $fn $name" ||
                { echo "FAIL: $build $fn: $name prints right now: take it off the table"; fail=1; }
        elif ! printf '%s\n' "$open_locals" | grep -qx "$build $fn $name"; then
            echo "FAIL: $build $fn: local $name is not declared as $type (${line:-none})"
            fail=1
        fi
    done <"$tmp/$build.locals"
done
# A static data member takes no place in its class: the store at the start
# of the object writes its virtual table pointer, which points at the third
# entry of the class's table.
body=$(sed -n '/^int main(/,/^}$/p' "$tmp/dwarf3_cpp_O2.out.c")
printf '%s\n' "$body" | grep -qE '^    box\._vptr_Base = +&vtable_for_geo__Box \+ 2;' ||
    { echo "FAIL: dwarf3_cpp_O2 main: the table pointer store names no table pointer: $body"; fail=1; }
# A constructor finds the table pointer in its base class, in DWARF 2 too
# (whose classes are declared apart from their definitions).
for build in dwarf2_cpp_O0 dwarf3_cpp64_O0; do
    body=$(sed -n '/^geo::Box::Box(/,/^}$/p' "$tmp/$build.out.c")
    printf '%s\n' "$body" | grep -qE '^    this->_vptr_Base = +&vtable_for_geo__Box \+ 2;' &&
        printf '%s\n' "$body" | grep -qE '^    this->w = w;' ||
        { echo "FAIL: $build geo::Box::Box: the stores name no members: $body"; fail=1; }
done
# i386 -O2 main keeps its structures in a frame reached from the stack
# pointer, links one to the other by storing the stack pointer itself, and
# passes its calls' arguments by pushes: the stack depth holds through the
# frame allocation that names a structure's member, so each call prints
# with its arguments, no push is left over and the link is &second.
for build in dwarflocals32_O2 dwarflocals32_O2_dwarf2; do
    body=$(sed -n '/^int main(/,/^}$/p' "$tmp/$build.out.c")
    printf '%s\n' "$body" | grep -qE '\bsum_array\( ?&\(?values(\[0\])?\)?, 4\)' &&
        printf '%s\n' "$body" | grep -qE '\bwalk_bytes\( ?\*argv\)' &&
        printf '%s\n' "$body" | grep -qE '\bchain_weight\( ?&\(?first\b' &&
        printf '%s\n' "$body" | grep -qE '^    first\.next = +&\(?second\b' &&
        ! printf '%s\n' "$body" | grep -qE '_push\(|_pop\(|__esp' ||
        { echo "FAIL: $build main: calls without their pushed arguments: $body"; fail=1; }
    # The frame slots inside the array are its elements, declared once.
    printf '%s\n' "$body" | grep -qE '^    int values\[4\];' &&
        printf '%s\n' "$body" | grep -qE '^    values\[0\] = _t[0-9]+;' &&
        printf '%s\n' "$body" | grep -qE '^    values\[3\] = 4;' &&
        ! printf '%s\n' "$body" | grep -qE '\b_v(12|16|20)\b|^    values = ' ||
        { echo "FAIL: $build main: the array's slots are not its elements: $body"; fail=1; }
done
echo "locals the debug information keeps: $named, declared under their names and types: $right"

[ -s "$tmp/failures" ] && fail=1
exit $fail
