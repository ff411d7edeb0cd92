// Types files: text files of annotated C declarations, divided into modules
// by header lines ("name:") and possibly holding blocks of a COFF symbol-table
// listing ("SYMBOL TABLE:"). Each is read into a pseudo binary file of its
// own, a plain BinaryFile whose program database supplies types and function
// prototypes to the analysis of the real binary.
#ifndef KIV_FORMATS_TYPESFILE_H
#define KIV_FORMATS_TYPESFILE_H

#include <cstdio>

class BinaryFile;
class TStream;

// Reads the whole open stream into the owner's program database. False
// when the stream could not be read whole. Messages about declarations that
// broke off go to messages, each line after the owner's path, when given.
bool loadTypesFile(FILE *stream, BinaryFile *owner, TStream *messages = nullptr);

#endif
