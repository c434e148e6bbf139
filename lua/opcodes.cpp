// The two tables indexed by opcode: each instruction's name as the listing
// prints it, and its operand mode (which operands name registers or
// constants, whether it sets A, whether it is a test followed by a jump).
#include "lua/opcodes.h"

const char* const luaP_opnames[NUM_OPCODES] = {
    "MOVE",      "LOADK",    "LOADBOOL", "LOADNIL",  "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",     "ADD",       "SUB",
    "MUL",       "DIV",      "POW",      "UNM",      "NOT",      "CONCAT",    "JMP",
    "EQ",        "LT",       "LE",       "TEST",     "CALL",     "TAILCALL",  "RETURN",
    "FORLOOP",   "TFORLOOP", "TFORPREP", "SETLIST",  "SETLISTO", "CLOSE",     "CLOSURE",
};

namespace {
constexpr uint8_t B = OPMODE_B_REG, BK = OPMODE_B_RK, CK = OPMODE_C_RK, A = OPMODE_SETS_A,
                  K = OPMODE_K, T = OPMODE_TEST;
}  // namespace

const uint8_t luaP_opmodes[NUM_OPCODES] = {
    B | A | iABC,        // MOVE
    A | K | iABx,        // LOADK
    A | iABC,            // LOADBOOL
    B | A | iABC,        // LOADNIL
    A | iABC,            // GETUPVAL
    A | K | iABx,        // GETGLOBAL
    B | CK | A | iABC,   // GETTABLE
    K | iABx,            // SETGLOBAL
    iABC,                // SETUPVAL
    BK | CK | iABC,      // SETTABLE
    A | iABC,            // NEWTABLE
    B | CK | A | iABC,   // SELF
    BK | CK | A | iABC,  // ADD
    BK | CK | A | iABC,  // SUB
    BK | CK | A | iABC,  // MUL
    BK | CK | A | iABC,  // DIV
    BK | CK | A | iABC,  // POW
    B | A | iABC,        // UNM
    B | A | iABC,        // NOT
    B | CK | A | iABC,   // CONCAT
    iAsBx,               // JMP
    T | BK | CK | iABC,  // EQ
    T | BK | CK | iABC,  // LT
    T | BK | CK | iABC,  // LE
    T | B | A | iABC,    // TEST
    iABC,                // CALL
    iABC,                // TAILCALL
    iABC,                // RETURN
    iAsBx,               // FORLOOP
    T | iABC,            // TFORLOOP
    iAsBx,               // TFORPREP
    iABx,                // SETLIST
    iABx,                // SETLISTO
    iABC,                // CLOSE
    A | iABx,            // CLOSURE
};
