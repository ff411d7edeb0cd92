#!/usr/bin/env bash
# Frames and calls of ordinary x86 programs at the default level: one C
# source built by gcc -m32, gcc x86-64 and mingw-w64 (i686, x86_64), each
# at -O0 and -O2. Over the source's own functions it counts
#   - stack plumbing lines (_push(, _pop(, stack- or frame-pointer
#     assignments) and self-assignments,
#   - the calls the machine code makes (objdump's call instructions and tail
#     jumps) against the calls printed with exactly the source's argument
#     count, and calls printed with more arguments than the source passes,
#   - functions whose printed parameter count is the source's,
# and fails when a figure is past its threshold. VERBOSE=1 lists each miss.
# Usage: bash frames.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

# Thresholds at the figures reached so far (the aim: no plumbing line, 95%
# of calls with their arguments, none with extra ones, 90% of parameter
# counts right): a change may only improve on them.
max_plumbing=0
min_calls_pct=100
max_extra_args=0
min_params_pct=100

# The programs find their support files beside their own directory.
export KIVBINDIR=$(cd "$(dirname "$kivcli")" && pwd)
progs="frames32_O0 frames32_O2 frames64_O0 frames64_O2 framespe32_O0.exe framespe32_O2.exe framespe64_O0.exe framespe64_O2.exe"
for prog in $progs; do
    decompiled "$prog" || continue
    objdump -d --no-show-raw-insn "$fixtures/$prog" >"$tmp/$prog.dis" ||
        { echo "FAIL: $prog: objdump"; fail=1; }
done

perl -e '
use strict; use warnings;
my ($tmp, @progs) = @ARGV;
# Parameters of the source functions; indirect calls each function makes;
# arguments of the C library functions called (-1: variadic, counted from
# the format string literal that follows the fixed ones).
my %params = (add=>2, sub=>2, mul3=>3, diffprod=>2, fib=>1, fact=>1, apply=>3,
    tick=>0, sum=>2, reverse=>1, dupcat=>2, greet=>1, report=>3, countchar=>2,
    maxof=>4, fill=>3, cmpint=>2, sortints=>2, gcd=>2, power=>2, copyname=>1,
    parse=>1, dispatch=>3, twice=>2, total5=>5, seven=>7, show=>1, main=>2);
my %indirect = (apply=>2, dispatch=>2, twice=>1);
my %library = (strlen=>1, malloc=>1, memcpy=>3, puts=>1, strcpy=>2, atoi=>1,
    qsort=>4, free=>1, __main=>0, printf=>-1, snprintf=>-3);
my %args = (%params, %library);
sub plain {   # a symbol name as the source has it
    my $n = shift;
    $n =~ s/\@plt$//; $n =~ s/^__imp_//;
    return $n if exists $args{$n};
    (my $m = $n) =~ s/^_//;
    return exists $args{$m} ? $m : $n;
}
sub arglist {   # the top-level arguments of the call whose "(" is at $p
    my ($s, $p) = @_;
    my ($depth, $quote, $cur, @out) = (0, 0, "");
    for (my $i = $p; $i < length $s; $i++) {
        my $c = substr($s, $i, 1);
        if ($quote) { $cur .= $c; $quote = 0 if $c eq "\"" && substr($s, $i - 1, 1) ne "\\"; next; }
        if ($c eq "\"") { $quote = 1; $cur .= $c; next; }
        if ($c eq "(") { $depth++; next if $depth == 1; }
        if ($c eq ")") { $depth--; if ($depth == 0) { push @out, $cur if $cur =~ /\S/; return @out; } }
        if ($c eq "," && $depth == 1) { push @out, $cur; $cur = ""; next; }
        $cur .= $c;
    }
    return @out;
}
sub wanted {   # arguments the source passes to the callee, from the printed list
    my ($callee, @a) = @_;
    my $n = $args{$callee};
    return $n if $n >= 0;
    my $format = $a[-$n - 1];
    return undef unless defined $format && $format =~ /^\s*"(.*)"\s*$/;
    my $f = $1; $f =~ s/%%//g;
    return -$n + (() = $f =~ /%/g);
}
my ($plumb, $calls, $right, $extra, $funcs, $paramsok) = (0) x 6;
my $verbose = $ENV{VERBOSE} // 0;
for my $prog (@progs) {
    # Machine calls per source function: callee names, "*" for indirect.
    my (%mach, $fn);
    open my $d, "<", "$tmp/$prog.dis" or next;
    while (<$d>) {
        if (/^[0-9a-f]+ <([^>]+)>:$/) { my $p = plain($1); $fn = exists $params{$p} ? $p : undef; next; }
        next unless $fn;
        if (/\scall\s+\*/ || /\sjmp\s+\*/) { push @{$mach{$fn}}, "*"; next; }
        if (/\s(call|jmp)\s+[0-9a-f]+ <([^>+]+)>/) {
            my ($kind, $t) = ($1, plain($2));
            next if $kind eq "jmp" && ($t eq $fn || $t =~ /\.cold/);
            push @{$mach{$fn}}, $t;
        }
    }
    close $d;
    open my $c, "<", "$tmp/$prog.c" or next;
    my @lines = <$c>;
    close $c;
    my %seen;
    for (my $i = 0; $i < @lines; $i++) {
        next unless $lines[$i] =~ /^([A-Za-z_][\w.]*)\((\)?)$/;
        my $name = plain($1);
        next unless exists $params{$name} && !$seen{$name}++;
        my $np = 0;
        unless ($2) { $i++, $np++ while $lines[$i + 1] !~ /^\)/; $i++; }
        $funcs++;
        if ($np == $params{$name}) { $paramsok++ }
        elsif ($verbose) { print STDERR "$prog: $name has $np parameters, not $params{$name}\n" }
        my (%printed, $body);
        for ($i++; $i < @lines && $lines[$i] !~ /^}/; $i++) {
            my $l = $lines[$i];
            next if $l =~ m{^\{// addr} || $l =~ m{;\s+//\s*\S+$};
            if ($l =~ /^\s*(_push\(|_pop\(|__[er]sp = |__[er]bp = )/ || $l =~ /^\s*(\S+) = \1;$/) {
                $plumb++;
                print STDERR "$prog: $name: $l" if $verbose;
            }
            while ($l =~ /(?<![\w.])(\*\s*)?(\w+)\s*\(/g) {
                my ($star, $callee, $open) = ($1, $2, pos($l) - 1);
                my $p = plain($callee);
                my @a = arglist($l, $open);
                if (exists $args{$p} && !$star) { push @{$printed{$p}}, [scalar @a, wanted($p, @a)] }
                elsif (($star || $callee =~ /^(__[a-z0-9]+|_t\d+)$/) && !exists $args{$p}) {
                    push @{$printed{"*"}}, [scalar @a, $indirect{$name}];   # through memory or a register
                }
            }
            while ($l =~ /\*(\((?:[^()"]++|(?1))*\))\(/g) {
                my @a = arglist($l, pos($l) - 1);
                push @{$printed{"*"}}, [scalar @a, $indirect{$name}];
            }
            # A value called through a cast: "((int (*)())_t5)(x)", or the
            # word loaded through a pointer: "((int (*)()) *((intOrPtr*)(p)))(x)";
            # "long long (*)()" where the caller takes a 64-bit value.
            while ($l =~ /\(\((?:int|long long) \(\*\)\(\)\)(?:\w+|\s*\*(?:[^()"]++|(\((?:[^()"]++|(?1))*\)))+)\)\(/g) {
                my @a = arglist($l, pos($l) - 1);
                push @{$printed{"*"}}, [scalar @a, $indirect{$name}];
            }
            # The same call with its callee in parentheses: "( *__eax)(x)".
            while ($l =~ /\(\s*\*\s*(?:[^()"]++|(\((?:[^()"]++|(?1))*\)))+\)\(/g) {
                my @a = arglist($l, pos($l) - 1);
                push @{$printed{"*"}}, [scalar @a, $indirect{$name}];
            }
        }
        for my $t (@{$mach{$name} // []}) {
            next if $t ne "*" && !exists $args{$t};
            $calls++;
            my $e = shift @{$printed{$t} // []};
            if ($e && defined $e->[1] && $e->[0] == $e->[1]) { $right++ }
            elsif ($verbose) { print STDERR "$prog: $name: call of $t printed ", $e ? "with $e->[0] arguments\n" : "nowhere\n" }
            $extra++, ($verbose and print STDERR "$prog: $name: call of $t with extra arguments\n")
                if $e && defined $e->[1] && $e->[0] > $e->[1];
        }
    }
}
my $cp = $calls ? int(100 * $right / $calls) : 0;
my $pp = $funcs ? int(100 * $paramsok / $funcs) : 0;
print STDERR "plumbing lines $plumb, calls with their arguments $right/$calls ($cp%), ",
    "with extra arguments $extra, parameter counts right $paramsok/$funcs ($pp%)\n";
print "$plumb $cp $extra $pp\n";
' "$tmp" $progs >"$tmp/figures"
read -r p c e q <"$tmp/figures"
[ "$p" -le $max_plumbing ] || { echo "FAIL: $p plumbing lines (at most $max_plumbing)"; fail=1; }
[ "$c" -ge $min_calls_pct ] || { echo "FAIL: $c% of calls with their arguments (at least $min_calls_pct%)"; fail=1; }
[ "$e" -le $max_extra_args ] || { echo "FAIL: $e calls with extra arguments (at most $max_extra_args)"; fail=1; }
[ "$q" -ge $min_params_pct ] || { echo "FAIL: $q% of parameter counts right (at least $min_params_pct%)"; fail=1; }
# gcc's i386 main realigns its stack and still takes argc and argv, read as
# its first two parameters; nothing of the realignment is left.
for prog in frames32_O0 frames32_O2; do
    header=$(sed -n '/^main($/,/^)$/p' "$tmp/$prog.c" | sed '1d;$d')
    [ "$(printf '%s\n' "$header" | grep -c '_cfa_')" -eq 2 ] && printf '%s\n' "$header" | grep -q '_a4,' ||
        { echo "FAIL: $prog: main is not main(argc, argv): $header"; fail=1; }
    ! sed -n '/^main($/,/^}$/p' "$tmp/$prog.c" | grep -q '__ecx' ||
        { echo "FAIL: $prog: main still uses the realignment's %ecx"; fail=1; }
done
# x86-64 -O2 code leaves for a callee with a jump once its argument
# registers are set: the jump is the call, and the callee's code (here the
# import's stub) is no part of the caller.
for prog in frames64_O2 framespe64_O2.exe; do
    sed -n '/^greet($/,/^}$/p' "$tmp/$prog.c" | grep -qE '^    return printf\("hello %s\\n", [^,]+\);$' ||
        { echo "FAIL: $prog: greet does not return printf's value with its two arguments"; fail=1; }
done
# Arguments past the argument registers go on the stack (pushed, or stored
# past the home area of the Microsoft convention): seven's last is 6.
for prog in frames64_O0 frames64_O2 framespe64_O0.exe framespe64_O2.exe; do
    sed -n '/^main($/,/^}$/p' "$tmp/$prog.c" | grep -qE '[^a-z_]seven\(.*, 6\);$' ||
        { echo "FAIL: $prog: seven's stack argument 6 is not its last argument"; fail=1; }
done
# Built without a frame pointer, fib keeps its running sum in %ebp: a value
# that prints as a variable (_ebp, or the temporary the lone value becomes),
# not as frame set-up.
fibtext=$(sed -n '/^fib($/,/^}$/p' "$tmp/frames64_O2.c")
{ echo "$fibtext" | grep -qE '^ +_([er]bp|t[0-9]+) = 0;$' && ! echo "$fibtext" | grep -q '__[er]bp'; } ||
    { echo "FAIL: frames64_O2: fib's sum in %ebp does not print as a variable"; fail=1; }
# gcc's realigned i386 main drops a call's arguments with "pop %edx" just
# before it returns another register's value: no pop is left in the C.
if decompiled dwarf2_c_O2; then
    sed -n '/^int main(/,/^}$/p' "$tmp/dwarf2_c_O2.c" | grep -q '_pop(' &&
        { echo "FAIL: dwarf2_c_O2: main keeps a pop of the argument clean-up"; fail=1; }
fi
exit $fail
