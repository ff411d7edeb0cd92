// Lifting of one SPARC instruction from the decoder's text (synthetic forms
// off): the mnemonic selects an operation from the lifting table, and each
// operand text becomes a location, with micro-operations appended for the
// address arithmetic it contains.
#ifndef KIV_PROCESSORS_SPARC_SPARCLIFTER_H
#define KIV_PROCESSORS_SPARC_SPARCLIFTER_H

class Location;
class MicroOpList;
class Sparc;

// Turns an operand text into a location of the given size: "%g0" is the
// constant 0, "%reg + x" an address value computed into a temporary,
// "[...]" a memory operand, a number a constant, anything else an
// expression named by the text. The text is cut while it is parsed and
// restored before the call returns.
Location *parseSparcOperand(Sparc &cpu, MicroOpList &list, char *text, int size);

#endif
