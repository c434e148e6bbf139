/* Runs the launcher's code resource #1 on an emulated 68k and plays the
 * hand-held's system calls for it.
 *
 * Built for m68k-linux (static) and run under qemu-m68k. The launcher calls
 * the system as `trap #15` followed by a trap word; here that trap arrives
 * as SIGTRAP with the saved program counter on the trap word. The handler
 * reads the word and the arguments on the launcher's stack, plays the call
 * against a small simulated device, logs it, sets the result and resumes
 * after the trap word. It also spoils everything a real call may spoil
 * (D0-D2, A0-A1 beyond the result, the condition codes, the argument slots
 * and the stack below the stack pointer), so code that relies on them fails.
 *
 *   harness CODE1.BIN [NAME-PART]
 *
 * runs every scenario (or those whose name contains NAME-PART) with the
 * code at two different addresses and exits 1 if any fails. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

/* A system call's error code: 16 bits, as it comes back in the low half of D0, with zero for
   success. */
typedef uint16_t Err;

enum {
    /* The exact size of the code file; main refuses any other length. The text offsets in the
       expected lines below belong to this one image and must follow when the code changes. */
    CODE1_SIZE = 1216,
    STACK_SIZE = 4096, /* what pref #0 asks for */
    /* Bytes kept under the launcher's stack and filled with 0xA5. A push beyond the 4096 bytes
       lands here and is reported with its depth, instead of damaging other data. */
    STACK_GUARD = 512,
    /* Also the brake on a launcher that loops over system calls, since log_call ends the run at
       this count. */
    MAX_CALLS = 64,
    LINE_SIZE = 256,
    BLOCK_SIZE = 10,
    /* Bytes after the 10-byte heap block that must still hold 0xEE after the run, so a write just
       past the block shows. */
    BLOCK_GUARD = 6,
    GLOBALS_SIZE = 256,
};

/* Invented identities for the simulated device. They only have to be recognisable when they come
   back: PREV_GLOBALS and RLOC_HANDLE are compared but not followed as addresses, so the launcher
   must treat them as opaque too. */
#define OWN_CARD 3
#define OWN_ID 0x0010A5A0u
#define OWN_REF 0x00C0FFE0u
#define PREV_GLOBALS 0x00BAD000u
#define RLOC_HANDLE 0x00ABC000u
/* Packs four characters with the first in the top byte, so 'appl' becomes 0x6170706C. The casts
   keep the shift by 24 out of signed arithmetic. */
#define FOURCC(a, b, c, d) \
    ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
#define APPL FOURCC('a', 'p', 'p', 'l')
#define LUAR FOURCC('L', 'u', 'a', 'R')
#define LUAP FOURCC('L', 'u', 'a', 'P')

/* ---- the simulated device ------------------------------------------------ */

struct installed_app {
    uint32_t creator; /* 0 ends the list */
    const char *name;
    uint16_t card;
    uint32_t id;
    Err name_err; /* what DmDatabaseInfo reports for it */
};

/* A slot of the globals for the relocation scenarios: its offset from A5,
 * its contents before, and what it must hold after: `after` itself, or that
 * plus the globals pointer ('g') or plus the code's address ('c'). */
struct global_slot {
    int16_t offset;
    uint32_t before;
    char base;
    uint32_t after;
};

/* What the simulated system answers in one scenario. Fields a scenario leaves out are zero, which
   means no error, nothing missing and no resource, so each one names only what departs from that.
   The own type has no useful zero and has to be given. */
struct device {
    Err startup_err;
    uint16_t cmd;
    uint32_t param_block;
    uint16_t flags;
    int own_db_missing;
    Err open_info_err, own_info_err;
    uint32_t own_type;
    /* At most two may be filled in: searches stop at a zero creator, so the last entry has to stay
       empty. */
    struct installed_app apps[3];
    int out_of_memory;
    Err switch_err;
    uint16_t events[6];
    /* A separate count is needed because 0 is itself an event type that a scenario queues, so it
       can not end the list. */
    int event_count;
    int has_rloc;
    /* The two words of the 'rloc' resource: where the data chain and the code chain start, as
       offsets from A5. A negative head, such as -1 or -32768, means an empty chain. */
    int16_t rloc_heads[2];
    /* At most seven entries, to leave the ending one. A slot at offset 0 is possible as long as
       its contents before are not zero. */
    struct global_slot slots[8]; /* offset 0 with before 0 ends the list */
};

/* What each failed search reports; the two differ so that an alert can
 * show which one it got. */
#define SEARCH_ERR_LUAR 0x0205
#define SEARCH_ERR_LUAP 0x0207

/* One test: the device, the exact system calls in order as log_call renders them, and the value
   the launcher must return in D0. */
struct scenario {
    const char *name;
    struct device dev;
    const char *calls[40]; /* NULL ends the list */
    int32_t result;
};

/* ---- the run's state ------------------------------------------------------- */

static const struct device *dev;
/* Set anew by each run. Code pointers are logged as offsets from it, so one expected list serves
   both load addresses. */
static uint8_t *code;          /* where code #1 lies for this run */
/* The guard comes first because the stack grows downwards from STACK_TOP towards it. */
static uint8_t stack_area[STACK_GUARD + STACK_SIZE] __attribute__((aligned(4)));
#define STACK_LOW (stack_area + STACK_GUARD)
#define STACK_TOP (stack_area + sizeof stack_area)
static uint8_t globals_area[GLOBALS_SIZE] __attribute__((aligned(4)));
/* A5 points at the middle of the area, so slots can lie on either side of it; a four-byte slot
   fits at offsets -128 to 124. */
#define GLOBALS (globals_area + GLOBALS_SIZE / 2)
static uint8_t heap_block[BLOCK_SIZE + BLOCK_GUARD] __attribute__((aligned(4)));
/* The launch information handed out by SysAppStartup: the command at 0, the parameter block
   pointer at 2 and the flags at 6. */
static uint8_t launch_record[8] __attribute__((aligned(4)));
static int16_t rloc_words[2];
/* The signal handlers run here. On the launcher's own stack their frames would overwrite the fill
   patterns that show how deep the launcher went. */
static uint8_t alt_stack[65536];

static char calls[MAX_CALLS][LINE_SIZE];
static int call_count;
static char failure[LINE_SIZE];
/* Where fail_run jumps to. It is valid only while run_scenario waits for the launcher to return. */
static sigjmp_buf abort_run;

/* Not declared by the launcher but inferred from its calls, so that the log can say "name" or
   "event" where another stack cell is just "stack". */
static uint8_t *name_buffer;  /* the address the launcher cleared with MemSet */
static uint8_t *event_record; /* the last one EvtGetEvent filled */
static int events_taken;
/* Set once the block's owner became 0; switching applications with the block before that ends the
   run. */
static int block_given;
static uint32_t garbage_state;

/* Filled by call_launcher: D0, D3-D7, A2-A6 and SP after the return. */
uint32_t launcher_out[12];

/* A pseudo-random sequence that starts from the same seed in each run, so a launcher that relies
   on a spoiled register fails the same way every time. */
static uint32_t garbage(void)
{
    garbage_state = garbage_state * 1103515245u + 12345u;
    return garbage_state ^ 0xA5C3E1F7u;
}

/* Ends the run from inside a signal handler: it keeps the message and jumps back to run_scenario,
   dropping the launcher's stack and registers. The calls logged so far stay and are printed with
   the failure, which is why the handlers of calls log first and check afterwards. */
static __attribute__((noreturn)) void fail_run(const char *format, ...)
{
    va_list list;
    va_start(list, format);
    vsnprintf(failure, sizeof failure, format, list);
    va_end(list);
    siglongjmp(abort_run, 1);
}

/* ---- reading arguments and rendering them ---------------------------------- */

static const uint8_t *args; /* the stack pointer at the trap */
/* The size of the current call's arguments. It is needed besides args because the argument slots
   do not count as live stack. */
static int arg_bytes;

/* Offsets count from the first argument at the lowest address, without padding to four bytes: a
   word followed by a long puts the long at 2. */
static uint32_t arg32(int offset)
{
    uint32_t value;
    memcpy(&value, args + offset, 4); /* both sides big-endian */
    return value;
}
static uint16_t arg16(int offset)
{
    uint16_t value;
    memcpy(&value, args + offset, 2);
    return value;
}
/* A one-byte argument sits in the first byte of its two-byte slot. */
static uint8_t arg8(int offset) { return args[offset]; }

static void put32(uint32_t address, uint32_t value) { memcpy((void *)address, &value, 4); }
static void put16(uint32_t address, uint16_t value) { memcpy((void *)address, &value, 2); }

/* A pointer into the live part of the launcher's stack, above the arguments
 * of the current call, with room for `size` bytes. */
static int on_stack(uint32_t p, uint32_t size)
{
    /* Cells inside the argument slots are refused, because on_trap spoils those slots after the
       call and a result stored there would be lost. */
    uint32_t low = (uint32_t)args + arg_bytes;
    /* Comparing the size with the room left avoids adding it to p, where a huge size would wrap
       around and pass. */
    return p >= low && p <= (uint32_t)STACK_TOP && size <= (uint32_t)STACK_TOP - p;
}

/* A 68000 faults on a word or long access at an odd address; qemu does not,
 * so cells of two bytes or more must be checked here. */
static int usable_cell(uint32_t p, uint32_t size)
{
    /* Sizes 0 and 1 accept an odd address, which suits byte cells and pointers whose target size
       does not matter. */
    return on_stack(p, size) && (size < 2 || !(p & 1));
}

/* A ring of buffers, so one log_call can take several rendered arguments at once. A rendered text
   lasts until sixteen more slots have been taken. */
static char render_buffers[16][LINE_SIZE];
static int render_next;

static char *render_slot(void)
{
    char *slot = render_buffers[render_next];
    render_next = (render_next + 1) % 16;
    slot[0] = 0;
    return slot;
}

/* Appends the text up to its zero byte, at most `limit` bytes, with line feeds and unprintable
   bytes as escapes so that a logged call stays on one line. The eight bytes held back leave room
   for one four-character escape, the closing quote and the terminator. */
static void append_quoted(char *out, const uint8_t *text, size_t limit)
{
    size_t used = strlen(out);
    out[used++] = '"';
    for (size_t i = 0; i < limit && text[i] && used < LINE_SIZE - 8; i++) {
        if (text[i] == '\n') {
            out[used++] = '\\';
            out[used++] = 'n';
        } else if (text[i] < 0x20 || text[i] >= 0x7F) {
            used += snprintf(out + used, LINE_SIZE - used, "\\x%02X", text[i]);
        } else {
            out[used++] = (char)text[i];
        }
    }
    out[used++] = '"';
    out[used] = 0;
}

/* Names a pointer argument by what it points at. With `show_text`, a text
 * is followed by its contents. Anything unexpected renders so that it
 * cannot match an expected line. */
static const char *render_ptr(uint32_t p, uint32_t size, int show_text)
{
    char *out = render_slot();
    if (p == 0)
        return "NULL";
    /* Code pointers always show their text, even without show_text. The offset is decimal, so a
       pointer to the text 253 bytes into the code renders as @253"Drel2" wherever the code was
       loaded. */
    if (p >= (uint32_t)code && p < (uint32_t)code + CODE1_SIZE) {
        snprintf(out, LINE_SIZE, "@%u", (unsigned)(p - (uint32_t)code));
        append_quoted(out, (const uint8_t *)p, (uint32_t)code + CODE1_SIZE - p);
        return out;
    }
    if (p == (uint32_t)heap_block)
        return "block";
    /* The name and event buffers also lie on the stack, so they must be tried before the general
       stack test below. They are checked again on each use, since a buffer that is no longer in
       the live part must not pass under its old name. */
    if (p == (uint32_t)name_buffer && usable_cell(p, 64)) {
        strcpy(out, "name");
        if (show_text)
            append_quoted(out, (const uint8_t *)p, 64);
        return out;
    }
    if (p == (uint32_t)event_record && usable_cell(p, 24))
        return "event";
    /* `size` is what the call would store there, so a cell too close to the top of the stack, or
       at an odd address, is rendered as bad. */
    if (usable_cell(p, size))
        return "stack";
    snprintf(out, LINE_SIZE, "0x%08X(bad pointer)", (unsigned)p);
    return out;
}

static const char *render_fourcc(uint32_t value)
{
    /* Takes the characters from the top byte down, so 0x4C756152 reads 'LuaR'. */
    char *out = render_slot();
    snprintf(out, LINE_SIZE, "'%c%c%c%c'", (char)(value >> 24), (char)(value >> 16),
             (char)(value >> 8), (char)value);
    return out;
}

static const char *render_bool(uint8_t value) { return value ? "true" : "false"; }

static void log_call(const char *format, ...)
{
    /* Tested before the line is stored, so call_count can not run past the array. */
    if (call_count == MAX_CALLS)
        fail_run("more than %d system calls", MAX_CALLS);
    va_list list;
    va_start(list, format);
    vsnprintf(calls[call_count++], LINE_SIZE, format, list);
    va_end(list);
}

/* ---- the system calls ------------------------------------------------------ */

enum result_kind { RESULT_NONE, RESULT_D0_8, RESULT_D0_16, RESULT_A0 };
/* How the current call returns its value. on_trap applies it after the call, so each call must set
   it; otherwise the kind and value of the previous call would be used again. */
static enum result_kind result_kind;
static uint32_t result_value;

static void result16(Err value)
{
    /* Only the low half of D0 will be valid; the upper half stays garbage, so testing D0 as a long
       goes wrong even when the call succeeded. */
    result_kind = RESULT_D0_16;
    result_value = value;
}
static void result_ptr(uint32_t value)
{
    /* Pointers and handles come back in A0, and D0 is garbage then. Null must be tested on A0. */
    result_kind = RESULT_A0;
    result_value = value;
}

/* Looks up an application by card and id together, the pair the search handed out. The launcher's
   own database is not in this list; dm_database_info knows it separately. */
static const struct installed_app *find_app(uint16_t card, uint32_t id)
{
    for (const struct installed_app *app = dev->apps; app->creator; app++)
        if (app->card == card && app->id == id)
            return app;
    return NULL;
}

static void sys_app_startup(void)
{
    uint32_t info_pp = arg32(0), prev_p = arg32(4), globals_p = arg32(8);
    log_call("SysAppStartup(%s, %s, %s)", render_ptr(info_pp, 4, 0), render_ptr(prev_p, 4, 0),
             render_ptr(globals_p, 4, 0));
    if (!usable_cell(info_pp, 4) || !usable_cell(prev_p, 4) || !usable_cell(globals_p, 4))
        fail_run("SysAppStartup got a bad cell");
    /* After a failed start-up the three cells stay untouched, so a launcher that goes on to use
       them finds whatever its stack held. */
    if (!dev->startup_err) {
        put32(info_pp, (uint32_t)launch_record);
        put32(prev_p, PREV_GLOBALS);
        put32(globals_p, (uint32_t)GLOBALS);
    }
    result16(dev->startup_err);
}

/* Gives an expected value its fixed name, which keeps addresses out of the expected lines. Any
   other value prints in hexadecimal and so differs from them. */
static const char *render_exit_value(uint32_t value, uint32_t expected, const char *name)
{
    if (value == expected)
        return name;
    char *out = render_slot();
    snprintf(out, LINE_SIZE, "0x%08X", (unsigned)value);
    return out;
}

static void sys_app_exit(void)
{
    /* The launcher must hand back exactly the three values that start-up stored in its cells. */
    log_call("SysAppExit(%s, %s, %s)",
             render_exit_value(arg32(0), (uint32_t)launch_record, "appInfo"),
             render_exit_value(arg32(4), PREV_GLOBALS, "prevGlobals"),
             render_exit_value(arg32(8), (uint32_t)GLOBALS, "globals"));
    result16(0);
}

static void snd_play_system_sound(void)
{
    /* The sound number is a signed byte in the first half of its two-byte slot. */
    log_call("SndPlaySystemSound(%d)", (int8_t)arg8(0));
    result_kind = RESULT_NONE;
}

static void dm_next_open_res_database(void)
{
    log_call("DmNextOpenResDatabase(%s)", render_ptr(arg32(0), 0, 0));
    /* A null reference reports no error code, which is why the alert for this case is expected to
       carry 0x0000. */
    result_ptr(dev->own_db_missing ? 0 : OWN_REF);
}

static void dm_open_database_info(void)
{
    uint32_t ref = arg32(0), id_p = arg32(4), count_p = arg32(8), mode_p = arg32(12),
             card_p = arg32(16), res_p = arg32(20);
    log_call("DmOpenDatabaseInfo(%s, %s, %s, %s, %s, %s)",
             ref == OWN_REF ? "ownref" : render_ptr(ref, 0, 0), render_ptr(id_p, 4, 0),
             render_ptr(count_p, 2, 0), render_ptr(mode_p, 2, 0), render_ptr(card_p, 2, 0),
             render_ptr(res_p, 2, 0));
    /* The id takes four bytes and the card two, and the order of the stores below would hide an
       overlap. With the id at 100, a card at 102 overlaps (102 < 104), while one at 104 just fits. */
    if (id_p && card_p && id_p < card_p + 2 && card_p < id_p + 4)
        fail_run("DmOpenDatabaseInfo: the id and card cells overlap");
    if (ref != OWN_REF) {
        result16(0x0203);
        return;
    }
    /* On an error none of the cells is written. On success null pointers are skipped, as the
       caller may leave out what it does not want; a bad pointer is skipped too, but already spoils
       the logged line. */
    if (!dev->open_info_err) {
        if (usable_cell(id_p, 4))
            put32(id_p, OWN_ID);
        if (usable_cell(card_p, 2))
            put16(card_p, OWN_CARD);
        if (usable_cell(count_p, 2))
            put16(count_p, 1);
        if (usable_cell(mode_p, 2))
            put16(mode_p, 1);
        if (usable_cell(res_p, 1))
            *(uint8_t *)res_p = 1;
    }
    result16(dev->open_info_err);
}

static void dm_database_info(void)
{
    uint16_t card = arg16(0);
    uint32_t id = arg32(2);
    /* The bytes stored through each of the eleven pointers. The pointers start at 6, after the
       card word and the id long, and end at 6 + 11 * 4 = 50, the argument size in the trap table. */
    static const uint32_t sizes[11] = {32, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4};
    uint32_t outs[11];
    char line[LINE_SIZE];
    int used = snprintf(line, sizeof line, "DmDatabaseInfo(%u, 0x%08X", card, (unsigned)id);
    for (int i = 0; i < 11; i++) {
        outs[i] = arg32(6 + 4 * i);
        used += snprintf(line + used, sizeof line - used, ", %s", render_ptr(outs[i], sizes[i], 0));
    }
    log_call("%s)", line);

    const char *name;
    uint32_t type;
    Err err;
    const struct installed_app *app = find_app(card, id);
    /* The own database is recognised by its fixed card and id and answers with the scenario's
       type. Installed applications are always of type 'appl', and any other pair gets 0x0203 with
       nothing written. */
    if (card == OWN_CARD && id == OWN_ID) {
        name = "MyLuaApp";
        type = dev->own_type;
        err = dev->own_info_err;
    } else if (app) {
        name = app->name;
        type = APPL;
        err = app->name_err;
    } else {
        result16(0x0203);
        return;
    }
    if (!err) {
        if (usable_cell(outs[0], 32))
            memcpy((void *)outs[0], name, strlen(name) + 1);
        /* Results the launcher did not need are filled with a pattern rather than real values,
           0x33 in each byte for the fourth pointer, for example. The tenth is the database type
           and gets its true value below. */
        for (int i = 1; i < 11; i++)
            if (usable_cell(outs[i], sizes[i]) && i != 9)
                memset((void *)outs[i], 0x11 * i, sizes[i]);
        if (usable_cell(outs[9], 4))
            put32(outs[9], type);
    }
    result16(err);
}

static void mem_set(void)
{
    uint32_t dst = arg32(0), count = arg32(4);
    uint8_t value = arg8(8);
    /* Clearing exactly 64 bytes marks the buffer for the database name. This has to come before
       the logging, or this very call would show "stack" and not "name". */
    if (count == 64 && usable_cell(dst, 64))
        name_buffer = (uint8_t *)dst;
    log_call("MemSet(%s, %d, %u)", render_ptr(dst, count, 0), (int)count, value);
    /* Refused before the memset, which would otherwise write over the harness's own data. */
    if (!usable_cell(dst, count))
        fail_run("MemSet outside the live stack");
    memset((void *)dst, value, count);
    result16(0);
}

static void dm_get_next_database_by_type_creator(void)
{
    /* One-byte arguments still take two bytes on the stack, so the pointer to the search state
       follows at 2 and the card pointer at 16. */
    uint8_t new_search = arg8(0), latest = arg8(14);
    uint32_t state = arg32(2), type = arg32(6), creator = arg32(10), card_p = arg32(16),
             id_p = arg32(20);
    log_call("DmGetNextDatabaseByTypeCreator(%s, %s, %s, %s, %s, %s, %s)", render_bool(new_search),
             render_ptr(state, 32, 0), render_fourcc(type), render_fourcc(creator),
             render_bool(latest), render_ptr(card_p, 2, 0), render_ptr(id_p, 4, 0));
    if (!usable_cell(state, 32) || !usable_cell(card_p, 2) || !usable_cell(id_p, 4))
        fail_run("DmGetNextDatabaseByTypeCreator got a bad pointer");
    memset((void *)state, 0x5C, 32); /* the search state is the system's */
    /* The first match in list order wins, and every call starts from the top whatever the search
       state. When nothing matches, the card and id cells are not written. */
    for (const struct installed_app *app = dev->apps; app->creator; app++) {
        if (type == APPL && app->creator == creator) {
            put16(card_p, app->card);
            put32(id_p, app->id);
            result16(0);
            return;
        }
    }
    result16(creator == LUAR ? SEARCH_ERR_LUAR : creator == LUAP ? SEARCH_ERR_LUAP : 0x0299);
}

static void str_compare(void)
{
    uint32_t s1 = arg32(0), s2 = arg32(4);
    log_call("StrCompare(%s, %s)", render_ptr(s1, 1, 1), render_ptr(s2, 1, 1));
    if (!s1 || !s2)
        fail_run("StrCompare with a null text");
    /* A pointer to unmapped memory faults here, inside on_trap, and on_fault then ends the run. */
    int difference = strcmp((const char *)s1, (const char *)s2);
    /* "Less" becomes 0xFFFF in the low word with garbage above it, so the launcher must test the
       result as a word. */
    result16((Err)(difference < 0 ? -1 : difference > 0));
}

static void mem_ptr_new(void)
{
    uint32_t size = arg32(0);
    log_call("MemPtrNew(%u)", (unsigned)size);
    /* A request for more than 10 bytes gets null, just like one without memory, so a wrong size
       can not write beyond the simulated block. */
    result_ptr(dev->out_of_memory || size > BLOCK_SIZE ? 0 : (uint32_t)heap_block);
}

static void mem_ptr_set_owner(void)
{
    uint32_t block = arg32(0);
    uint16_t owner = arg16(4);
    log_call("MemPtrSetOwner(%s, %u)", render_ptr(block, 0, 0), owner);
    /* Owner 0 stands for the system. Giving some other pointer, or this block to another owner,
       does not count. */
    if (block == (uint32_t)heap_block && owner == 0)
        block_given = 1;
    result16(0);
}

static void sys_ui_app_switch(void)
{
    uint16_t card = arg16(0), cmd = arg16(6);
    uint32_t id = arg32(2), block = arg32(8);
    char contents[64] = "";
    /* The ten bytes are logged at the moment of the switch, so the expected line checks the
       parameters as well as the pointer. They need 31 characters: two brackets, twenty digits and
       nine blanks. */
    if (block == (uint32_t)heap_block) {
        int used = 0;
        for (int i = 0; i < BLOCK_SIZE; i++)
            used += snprintf(contents + used, sizeof contents - used, "%s%02X", i ? " " : "[",
                             heap_block[i]);
        snprintf(contents + used, sizeof contents - used, "]");
    }
    log_call("SysUIAppSwitch(%u, 0x%08X, %u, %s%s)", card, (unsigned)id, cmd,
             render_ptr(block, 0, 0), contents);
    /* The block must belong to the system before the switch, even if the switch is then refused. */
    if (block == (uint32_t)heap_block && !block_given)
        fail_run("SysUIAppSwitch before the block went to the system");
    result16(dev->switch_err);
}

static void err_alert_custom(void)
{
    Err code = arg16(0);
    log_call("ErrAlertCustom(0x%04X, %s, %s, %s)", code, render_ptr(arg32(2), 1, 1),
             render_ptr(arg32(6), 1, 1), render_ptr(arg32(10), 1, 1));
    /* The answer to the alert is random, so a launcher that acts on it will not run steadily
       through the scenarios. */
    result16((Err)garbage());
}

static void evt_get_event(void)
{
    uint32_t record = arg32(0);
    int32_t timeout = (int32_t)arg32(4);
    /* Remembered before the logging, so that even the first call shows "event". */
    if (usable_cell(record, 24))
        event_record = (uint8_t *)record;
    log_call("EvtGetEvent(%s, %d)", render_ptr(record, 24, 0), (int)timeout);
    if (!usable_cell(record, 24))
        fail_run("EvtGetEvent with a bad record");
    /* Catches a launcher that does not leave its loop at the stop event, which would otherwise
       wait for events forever. */
    if (events_taken == dev->event_count)
        fail_run("EvtGetEvent called again after the last queued event");
    /* The whole record is overwritten and only the type, in its first word, means anything. */
    memset((void *)record, 0x5A, 24);
    put16(record, dev->events[events_taken++]);
    result_kind = RESULT_NONE;
}

static void sys_handle_event(void)
{
    uint32_t record = arg32(0);
    const char *name = render_ptr(record, 24, 0);
    /* The type is logged only for the record EvtGetEvent filled last, so the expected line proves
       that the event just taken is the one passed on. */
    if (record == (uint32_t)event_record)
        log_call("SysHandleEvent(%s:%u)", name, *(uint16_t *)record);
    else
        log_call("SysHandleEvent(%s)", name);
    result_kind = RESULT_D0_8;
    /* The event was already counted when it was taken, so the first one answers 1, the second 0
       and so on. */
    result_value = events_taken & 1; /* ignored either way */
}

static void dm_get1_resource(void)
{
    log_call("DmGet1Resource(%s, %u)", render_fourcc(arg32(0)), arg16(4));
    /* Any other type or number gets null, just like a missing resource. */
    int wanted = arg32(0) == FOURCC('r', 'l', 'o', 'c') && arg16(4) == 0;
    result_ptr(wanted && dev->has_rloc ? RLOC_HANDLE : 0);
}

static const char *render_handle(uint32_t handle)
{
    if (handle == RLOC_HANDLE)
        return "rloc";
    char *out = render_slot();
    snprintf(out, LINE_SIZE, "0x%08X(bad handle)", (unsigned)handle);
    return out;
}

static void mem_handle_lock(void)
{
    log_call("MemHandleLock(%s)", render_handle(arg32(0)));
    /* Locking gives the address of the two chain heads; a handle that did not come from
       DmGet1Resource gives null. */
    result_ptr(arg32(0) == RLOC_HANDLE ? (uint32_t)rloc_words : 0);
}

static void mem_handle_unlock(void)
{
    log_call("MemHandleUnlock(%s)", render_handle(arg32(0)));
    result16(0);
}

static void dm_release_resource(void)
{
    log_call("DmReleaseResource(%s)", render_handle(arg32(0)));
    result16(0);
}

/* Ties a trap word to the bytes of arguments the call takes and the function that plays it. The
   size must agree with the offsets that function reads, for it also decides which cells count as
   live stack and how many bytes are spoiled afterwards. */
struct trap {
    uint16_t word;
    int arg_bytes;
    void (*play)(void);
};

static const struct trap traps[] = {
    {0xA08F, 12, sys_app_startup},
    {0xA090, 12, sys_app_exit},
    {0xA234, 2, snd_play_system_sound},
    {0xA063, 4, dm_next_open_res_database},
    {0xA04C, 24, dm_open_database_info},
    {0xA046, 50, dm_database_info},
    {0xA027, 10, mem_set},
    {0xA078, 24, dm_get_next_database_by_type_creator},
    {0xA0C8, 8, str_compare},
    {0xA013, 4, mem_ptr_new},
    {0xA01B, 6, mem_ptr_set_owner},
    {0xA0A7, 12, sys_ui_app_switch},
    {0xA365, 14, err_alert_custom},
    {0xA11D, 8, evt_get_event},
    {0xA0A9, 4, sys_handle_event},
    {0xA060, 6, dm_get1_resource},
    {0xA021, 4, mem_handle_lock},
    {0xA022, 4, mem_handle_unlock},
    {0xA061, 4, dm_release_resource},
};

/* ---- signals --------------------------------------------------------------- */

/* The launcher is the only thing the signals interrupt, so the handler may
 * use the C library freely. */
static void on_trap(int signal_number, siginfo_t *info, void *context)
{
    (void)signal_number;
    (void)info;
    greg_t *regs = ((ucontext_t *)context)->uc_mcontext.gregs;
    uint32_t pc = regs[R_PC], sp = regs[R_SP];
    /* The saved counter is already past the trap instruction, so 0x4E4F, the opcode of trap #15,
       must lie two bytes before it. Both that opcode and the trap word at the counter must be
       inside the code before either is read. */
    if (pc < (uint32_t)code + 2 || pc + 2 > (uint32_t)code + CODE1_SIZE ||
        *(uint16_t *)(pc - 2) != 0x4E4F)
        fail_run("SIGTRAP at 0x%08X, not after a trap #15 in the launcher", (unsigned)pc);
    uint16_t word = *(uint16_t *)pc;
    const struct trap *trap = NULL;
    for (size_t i = 0; i < sizeof traps / sizeof traps[0]; i++)
        if (traps[i].word == word)
            trap = &traps[i];
    if (!trap)
        fail_run("unexpected trap word %04X at offset %u", word, (unsigned)(pc - (uint32_t)code));
    /* All the arguments must lie on the launcher's stack before any is read; with 12 bytes of them
       the stack pointer may be at most 12 below the top. */
    if (sp < (uint32_t)STACK_LOW || sp + trap->arg_bytes > (uint32_t)STACK_TOP)
        fail_run("trap %04X with the stack pointer at 0x%08X, outside its stack", word,
                 (unsigned)sp);
    /* Set before the call is played, because the argument readers and the pointer checks all work
       from these two. */
    args = (const uint8_t *)sp;
    arg_bytes = trap->arg_bytes;
    trap->play();

    /* A real call leaves these undefined: make them wrong. */
    for (int r = R_D0; r <= R_D2; r++)
        regs[r] = garbage();
    regs[R_A0] = garbage();
    regs[R_A1] = garbage();
    if (result_kind == RESULT_D0_16)
        regs[R_D0] = (regs[R_D0] & 0xFFFF0000u) | (result_value & 0xFFFFu);
    else if (result_kind == RESULT_D0_8)
        regs[R_D0] = (regs[R_D0] & 0xFFFFFF00u) | (result_value & 0xFFu);
    else if (result_kind == RESULT_A0)
        regs[R_A0] = result_value;
    /* The low five bits are the condition codes X, N, Z, V and C. A launcher that branches right
       after the trap without its own test follows random flags. */
    regs[R_PS] = (regs[R_PS] & ~0x1F) | (garbage() & 0x1F);
    /* The callee owns its argument slots, and the stack below is scratch. */
    memset((void *)sp, 0xBD, trap->arg_bytes);
    /* At most 64 bytes, and none below the launcher's stack: with the pointer 20 bytes above the
       low end only 20 are spoiled. Otherwise the harness itself would write into the guard and
       report an overflow. */
    uint32_t below = sp - (uint32_t)STACK_LOW < 64 ? sp - (uint32_t)STACK_LOW : 64;
    memset((void *)(sp - below), 0xBE, below);
    /* Steps over the trap word, which is data; resuming on it would execute it as an instruction. */
    regs[R_PC] = pc + 2;
}

static void on_fault(int signal_number, siginfo_t *info, void *context)
{
    greg_t *regs = ((ucontext_t *)context)->uc_mcontext.gregs;
    uint32_t pc = regs[R_PC];
    /* The offset is signed and is useful only when it falls within the code size. Any other value
       means the fault happened elsewhere, for instance in the harness while it followed a bad
       pointer. */
    fail_run("signal %d (%s) at pc 0x%08X (code offset %d), fault address %p", signal_number,
             strsignal(signal_number), (unsigned)pc, (int)(pc - (uint32_t)code), info->si_addr);
}

static void install_handlers(void)
{
    stack_t alt = {.ss_sp = alt_stack, .ss_size = sizeof alt_stack};
    if (sigaltstack(&alt, NULL) != 0) {
        perror("sigaltstack");
        exit(1);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    /* SA_ONSTACK moves the handlers to the alternate stack, and SA_NODEFER leaves a signal
       unblocked while its own handler runs, so a second one of the same kind is still delivered. */
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    action.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &action, NULL);
    action.sa_sigaction = on_fault;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    sigaction(SIGILL, &action, NULL);
    sigaction(SIGFPE, &action, NULL);
}

/* ---- calling the launcher -------------------------------------------------- */

/* uint32_t call_launcher(void *entry, void *stack_top, void *globals):
 * calls entry on its own stack with A5 = globals, every other register
 * holding a known value, and stores D0, D3-D7, A2-A6 and SP as they come
 * back into launcher_out. */
#define SENTINEL(n) (0x5E000000u + (n))
/* Eleven saved registers (44 bytes) and the return address put the first argument at 48. The entry
   address passes through the new stack into A1, so that A0 can get its known value too, and the
   pop leaves SP at the top again before the jsr. Afterwards harness_sp brings back the old stack.
   D0 is not touched after the call, so the launcher's result is also this function's. */
__asm__(
    "        .text\n"
    "        .globl  call_launcher\n"
    "call_launcher:\n"
    "        movem.l %d2-%d7/%a2-%a6,-(%sp)\n"
    "        movea.l 48(%sp),%a0\n"
    "        movea.l 52(%sp),%a1\n"
    "        move.l  56(%sp),%d0\n"
    "        move.l  %sp,harness_sp\n"
    "        movea.l %d0,%a5\n"
    "        movea.l %a1,%sp\n"
    "        move.l  #0x5E000003,%d3\n"
    "        move.l  #0x5E000004,%d4\n"
    "        move.l  #0x5E000005,%d5\n"
    "        move.l  #0x5E000006,%d6\n"
    "        move.l  #0x5E000007,%d7\n"
    "        movea.l #0x5E00000A,%a2\n"
    "        movea.l #0x5E00000B,%a3\n"
    "        movea.l #0x5E00000C,%a4\n"
    "        movea.l #0x5E00000E,%a6\n"
    "        move.l  #0xD0D0D0D0,%d0\n"
    "        move.l  #0xD1D1D1D1,%d1\n"
    "        move.l  #0xD2D2D2D2,%d2\n"
    "        movea.l #0xA1A1A1A1,%a1\n"
    "        move.l  %a0,-(%sp)\n"
    "        movea.l #0xA0A0A0A0,%a0\n"
    "        movea.l (%sp)+,%a1\n"
    "        jsr     (%a1)\n"
    "        move.l  %d0,launcher_out\n"
    "        movem.l %d3-%d7/%a2-%a6,launcher_out+4\n"
    "        move.l  %sp,launcher_out+44\n"
    "        movea.l harness_sp,%sp\n"
    "        movem.l (%sp)+,%d2-%d7/%a2-%a6\n"
    "        rts\n");
/* Kept in memory because the launcher may change any register, and not static because the assembly
   refers to it by name. */
uint32_t harness_sp;
uint32_t call_launcher(void *entry, void *stack_top, void *globals);

/* ---- one run --------------------------------------------------------------- */

static int check_registers(char *out, size_t size)
{
    static const char *names[] = {"D3", "D4", "D5", "D6", "D7", "A2", "A3", "A4", "A5", "A6"};
    /* The low byte of each register's known value, in the order of the names. The ninth entry is
       only a filler: A5 must come back as the globals pointer. */
    static const uint32_t expected_low[] = {3, 4, 5, 6, 7, 0xA, 0xB, 0xC, 0, 0xE};
    for (int i = 0; i < 10; i++) {
        uint32_t expected = i == 8 ? (uint32_t)GLOBALS : SENTINEL(expected_low[i]);
        if (launcher_out[1 + i] != expected) {
            snprintf(out, size, "%s not preserved: 0x%08X", names[i], (unsigned)launcher_out[1 + i]);
            return 0;
        }
    }
    /* The launcher's final rts takes off the return address, so SP must be exactly where it was
       before the jsr. A difference means arguments left on the stack or removed twice. */
    if (launcher_out[11] != (uint32_t)STACK_TOP) {
        snprintf(out, size, "stack pointer off by %d on return",
                 (int)(launcher_out[11] - (uint32_t)STACK_TOP));
        return 0;
    }
    return 1;
}

/* Turns a slot's description into a number for this run, since relocated values depend on where
   the globals and the code lie. With base 'g' and 0x9000 the slot must end at GLOBALS + 0x9000,
   not at the lower address a signed offset would give. */
static uint32_t slot_value(const struct global_slot *slot, int after)
{
    if (!after)
        return slot->before;
    if (slot->base == 'g')
        return (uint32_t)GLOBALS + slot->after;
    if (slot->base == 'c')
        return (uint32_t)code + slot->after;
    return slot->after;
}

/* Runs one scenario with the code at `base`; returns 1 when all is as
 * expected, and prints what differs otherwise. */
static int run_scenario(const struct scenario *s, uint8_t *base, const uint8_t *image)
{
    /* A fresh copy for each run, so that one run can not affect the next through its code. */
    memcpy(base, image, CODE1_SIZE);
    code = base;
    dev = &s->dev;
    call_count = 0;
    failure[0] = 0;
    name_buffer = event_record = NULL;
    events_taken = 0;
    block_given = 0;
    /* The same seed for every run, so the two load addresses meet the same garbage and a
       difference between them comes from the address. */
    garbage_state = 0x1234567u;
    /* Each area gets its own fill byte. The checks after the run look for 0xA5 and 0xEE to find
       what was never written. */
    memset(stack_area, 0xA5, sizeof stack_area);
    memset(heap_block, 0xEE, sizeof heap_block);
    memset(globals_area, 0x77, sizeof globals_area);
    uint16_t cmd = s->dev.cmd, flags = s->dev.flags;
    uint32_t block = s->dev.param_block;
    memcpy(launch_record, &cmd, 2);
    memcpy(launch_record + 2, &block, 4);
    memcpy(launch_record + 6, &flags, 2);
    rloc_words[0] = s->dev.rloc_heads[0];
    rloc_words[1] = s->dev.rloc_heads[1];
    /* Done after the fill, which would erase the slots, and with `code` already set, which
       slot_value may use. */
    for (const struct global_slot *slot = s->dev.slots; slot->offset || slot->before; slot++)
        put32((uint32_t)GLOBALS + slot->offset, slot_value(slot, 0));

    /* Volatile, because a local changed after sigsetjmp has no certain value once siglongjmp has
       come back. */
    volatile int32_t result = 0;
    /* Returns 0 the first time and 1 after fail_run. The second argument saves the signal mask, so
       the jump out of a handler also restores it. */
    if (sigsetjmp(abort_run, 1) == 0)
        result = (int32_t)call_launcher(code, STACK_TOP, GLOBALS);

    char problem[LINE_SIZE] = "";
    int expected_count = 0;
    while (s->calls[expected_count])
        expected_count++;
    /* Only the first problem is kept, and an empty text means none so far; that is why each later
       check starts with it. An aborted run comes first, since its result and registers mean
       nothing. check_registers writes its own message, which leaves its branch empty. */
    if (failure[0])
        snprintf(problem, sizeof problem, "run aborted: %s", failure);
    else if (result != s->result)
        snprintf(problem, sizeof problem, "result %d, expected %d", (int)result, (int)s->result);
    else if (!check_registers(problem, sizeof problem))
        ;
    else if (call_count != expected_count)
        snprintf(problem, sizeof problem, "%d calls, expected %d", call_count, expected_count);
    /* The counts are equal by now, so one index fits both lists. */
    for (int i = 0; !problem[0] && i < call_count; i++)
        if (strcmp(calls[i], s->calls[i]) != 0)
            snprintf(problem, sizeof problem, "call %d differs", i + 1);
    /* Searches from the far end, so the first changed byte shows the greatest depth: at index 500
       the launcher went 512 - 500 = 12 bytes too far. */
    for (int i = 0; !problem[0] && i < STACK_GUARD; i++)
        if (stack_area[i] != 0xA5)
            snprintf(problem, sizeof problem, "stack overflow: %d bytes below its %d", STACK_GUARD - i,
                     STACK_SIZE);
    for (int i = BLOCK_SIZE; !problem[0] && i < BLOCK_SIZE + BLOCK_GUARD; i++)
        if (heap_block[i] != 0xEE)
            snprintf(problem, sizeof problem, "write past the 10-byte block");
    for (const struct global_slot *slot = s->dev.slots; !problem[0] && (slot->offset || slot->before);
         slot++) {
        uint32_t now;
        memcpy(&now, GLOBALS + slot->offset, 4);
        /* Slots that are on neither chain are checked too, with equal values before and after, so
           a relocation that touches too much is also found. */
        if (now != slot_value(slot, 1))
            snprintf(problem, sizeof problem, "global slot %+d holds 0x%08X, expected 0x%08X",
                     slot->offset, (unsigned)now, (unsigned)slot_value(slot, 1));
    }
    if (!problem[0] && memcmp(code, image, CODE1_SIZE) != 0)
        snprintf(problem, sizeof problem, "the code changed itself");

    /* Counts the untouched bytes from the low end up. The bytes on_trap spoils below the stack
       pointer count as used, so the figure can be up to 64 above what the launcher itself pushed. */
    int used = 0;
    while (used < STACK_SIZE && STACK_LOW[used] == 0xA5)
        used++;
    if (!problem[0]) {
        printf("ok      %s (code at 0x%08X, %d stack bytes used)\n", s->name, (unsigned)(uint32_t)base,
               STACK_SIZE - used);
        return 1;
    }
    printf("FAILED  %s (code at 0x%08X): %s\n", s->name, (unsigned)(uint32_t)base, problem);
    /* Goes on to the end of the longer list, with "(none)" for what the other lacks, so missing
       and surplus calls both show. */
    int rows = call_count > expected_count ? call_count : expected_count;
    for (int i = 0; i < rows; i++) {
        const char *got = i < call_count ? calls[i] : "(none)";
        const char *want = i < expected_count ? s->calls[i] : "(none)";
        printf("    %2d %s %s\n", i + 1, strcmp(got, want) ? "got " : "    ", got);
        if (strcmp(got, want))
            printf("       want %s\n", want);
    }
    return 0;
}

/* ---- the scenarios ----------------------------------------------------------- */

#define STARTUP "SysAppStartup(stack, stack, stack)"
#define EXIT "SysAppExit(appInfo, prevGlobals, globals)"
#define NEXT_OPEN "DmNextOpenResDatabase(NULL)"
#define OPEN_INFO "DmOpenDatabaseInfo(ownref, stack, NULL, NULL, stack, NULL)"
#define NULLS9 "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"
/* Only the type is asked for, through the tenth pointer; the nine before it and the creator after
   it are null. */
#define OWN_TYPE "DmDatabaseInfo(3, 0x0010A5A0, " NULLS9 ", stack, NULL)"
/* Three entries of the call list in one name: find the open database, get its card and id, then
   read its type. */
#define FIND_SELF NEXT_OPEN, OPEN_INFO, OWN_TYPE
#define CLEAR_NAME "MemSet(name, 64, 0)"
#define SEARCH(creator) \
    "DmGetNextDatabaseByTypeCreator(true, stack, 'appl', '" creator "', true, stack, stack)"
#define NAME_OF(card_and_id) "DmDatabaseInfo(" card_and_id ", name, " NULLS9 ", NULL)"
#define LUAR_APP "1, 0x00207770"
#define LUAP_APP "2, 0x00308880"
/* The numbers here and in the texts below are offsets in the code, where the texts lie one after
   another. "Drel2" with its zero byte takes 6 bytes, so "Drel2RT" starts at 253 + 6 = 259.
   Changing a text moves all that follow it. */
#define COMPARE_DREL2(name) "StrCompare(name\"" name "\", @253\"Drel2\")"
#define COMPARE_DREL2RT(name) "StrCompare(name\"" name "\", @259\"Drel2RT\")"
#define ALLOCATE "MemPtrNew(10)"
#define GIVE_AWAY "MemPtrSetOwner(block, 0)"
/* The expected block starts with the characters 'LuaP', also when the runtime was found under
   'LuaR', and ends with the id of the launcher's own database, 0010A5A0. */
#define SWITCH_TO(card_and_id) \
    "SysUIAppSwitch(" card_and_id ", 0, block[4C 75 61 50 00 01 00 10 A5 A0])"
/* Two entries of the call list. The type is pasted as text and logged in decimal, so it must be
   written in decimal here: the queued 0x0116 appears as 278. */
#define EVENT(type) "EvtGetEvent(event, -1)", "SysHandleEvent(event:" #type ")"
#define ALERT(code, message, before, after) \
    "ErrAlertCustom(" code ", " message ", " before ", " after ")"
#define TEXT_MYSELF "@180\"Could not find myself !\\n\""
#define TEXT_NOT_APP "@205\"I am not an application ?\\n\""
#define TEXT_NOT_FOUND "@232\"Drel was not found.\\n\""
#define TEXT_UNEXPECTED "@267\"Drel name not expected: \""
#define TEXT_NO_MEMORY "@292\"Out of memory.\""
#define TEXT_CALLING "@307\"Error while calling Drel.\\n\""
#define GET_RLOC "DmGet1Resource('rloc', 0)"

#define NORMAL .own_type = APPL
/* The card and id here must match LUAR_APP, and those of the next macro LUAP_APP, as the expected
   lines are built from those texts. */
#define RUNTIME_LUAR(name) {LUAR, name, 1, 0x00207770, 0}
#define RUNTIME_LUAP(name) {LUAP, name, 2, 0x00308880, 0}
/* Event 22 is the one that ends the launcher's event loop. */
#define STOP_AT_ONCE .events = {22}, .event_count = 1

/* Each entry changes one thing about the device and lists every call up to the exit. Several
   install a second runtime that would be acceptable, to show that the first one found decides and
   the launcher does not go on searching. */
static const struct scenario scenarios[] = {
    {"launch code 1 (find) does nothing",
     {.cmd = 1, .param_block = 0x00123450, NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}},
     {STARTUP, EXIT},
     0},
    {"custom launch code 0x8001 with other flags does nothing",
     {.cmd = 0x8001, .param_block = 0x00ABCDE0, .flags = 0xFFFB, NORMAL,
      .apps = {RUNTIME_LUAR("Drel2RT")}},
     {STARTUP, EXIT},
     0},
    {"launch code 0xFFFF with new globals relocates, then does nothing",
     {.cmd = 0xFFFF, .flags = 0x0004, NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}},
     {STARTUP, GET_RLOC, EXIT},
     0},
    {"failed start-up: error sound, -1, no exit",
     {.startup_err = 0x0502, NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}},
     {STARTUP, "SndPlaySystemSound(3)"},
     -1},
    {"alert A: no open resource database",
     {.own_db_missing = 1, NORMAL},
     {STARTUP, NEXT_OPEN, ALERT("0x0000", "NULL", TEXT_MYSELF, "NULL"), EXIT},
     0},
    {"alert A: DmOpenDatabaseInfo fails",
     {.open_info_err = 0x0209, NORMAL},
     {STARTUP, NEXT_OPEN, OPEN_INFO, ALERT("0x0209", "NULL", TEXT_MYSELF, "NULL"), EXIT},
     0},
    {"alert A: own type unreadable",
     {.own_info_err = 0x020A, NORMAL},
     {STARTUP, FIND_SELF, ALERT("0x020A", "NULL", TEXT_MYSELF, "NULL"), EXIT},
     0},
    {"alert B: own database is not an application",
     {.own_type = FOURCC('l', 'i', 'b', 'r'), .apps = {RUNTIME_LUAR("Drel2RT")}},
     {STARTUP, FIND_SELF, ALERT("0x0000", TEXT_NOT_APP, "NULL", "NULL"), EXIT},
     0},
    {"alert C: no runtime under either creator (the second search's code)",
     {NORMAL, .apps = {{FOURCC('L', 'u', 'a', 'X'), "Drel2RT", 1, 0x00207770, 0}}},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), SEARCH("LuaP"),
      ALERT("0x0207", "NULL", TEXT_NOT_FOUND, "NULL"), EXIT},
     0},
    {"alert C: the runtime's name is unreadable",
     {NORMAL, .apps = {{LUAR, "Drel2RT", 1, 0x00207770, 0x020B}, RUNTIME_LUAP("Drel2")}},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP),
      ALERT("0x020B", "NULL", TEXT_NOT_FOUND, "NULL"), EXIT},
     0},
    {"alert D: LuaR runtime in lower case, while LuaP has an acceptable one",
     {NORMAL, .apps = {RUNTIME_LUAR("drel2"), RUNTIME_LUAP("Drel2")}},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("drel2"),
      COMPARE_DREL2RT("drel2"), ALERT("0x0000", TEXT_UNEXPECTED, "NULL", "name\"drel2\""), EXIT},
     0},
    {"alert D: LuaR runtime name with a trailing blank",
     {NORMAL, .apps = {RUNTIME_LUAP("Drel2RT"), RUNTIME_LUAR("Drel2RT ")}},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("Drel2RT "),
      COMPARE_DREL2RT("Drel2RT "), ALERT("0x0000", TEXT_UNEXPECTED, "NULL", "name\"Drel2RT \""),
      EXIT},
     0},
    {"alert D: LuaP runtime with a wrong name",
     {NORMAL, .apps = {RUNTIME_LUAP("Drel3")}},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), SEARCH("LuaP"), NAME_OF(LUAP_APP),
      COMPARE_DREL2("Drel3"), COMPARE_DREL2RT("Drel3"),
      ALERT("0x0000", TEXT_UNEXPECTED, "NULL", "name\"Drel3\""), EXIT},
     0},
    {"alert E: no memory for the block",
     {NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}, .out_of_memory = 1},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("Drel2RT"),
      COMPARE_DREL2RT("Drel2RT"), ALLOCATE, ALERT("0x0000", TEXT_NO_MEMORY, "NULL", "NULL"), EXIT},
     0},
    {"alert F: the switch is refused, the block stays with the system",
     {NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}, .switch_err = 0x0505},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("Drel2RT"),
      COMPARE_DREL2RT("Drel2RT"), ALLOCATE, GIVE_AWAY, SWITCH_TO(LUAR_APP),
      ALERT("0x0505", "NULL", TEXT_CALLING, "NULL"), EXIT},
     0},
    {"switch to Drel2RT under LuaR (LuaP ignored), events until the stop event",
     {NORMAL, .apps = {RUNTIME_LUAP("Drel2"), RUNTIME_LUAR("Drel2RT")},
      .events = {0, 0x0116, 4, 22, 1}, .event_count = 5},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("Drel2RT"),
      COMPARE_DREL2RT("Drel2RT"), ALLOCATE, GIVE_AWAY, SWITCH_TO(LUAR_APP), EVENT(0), EVENT(278),
      EVENT(4), EVENT(22), EXIT},
     0},
    {"switch to Drel2 under LuaR",
     {NORMAL, .apps = {RUNTIME_LUAR("Drel2")}, STOP_AT_ONCE},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP), COMPARE_DREL2("Drel2"),
      ALLOCATE, GIVE_AWAY, SWITCH_TO(LUAR_APP), EVENT(22), EXIT},
     0},
    {"switch to Drel2 found only under LuaP",
     {NORMAL, .apps = {RUNTIME_LUAP("Drel2")}, STOP_AT_ONCE},
     {STARTUP, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), SEARCH("LuaP"), NAME_OF(LUAP_APP),
      COMPARE_DREL2("Drel2"), ALLOCATE, GIVE_AWAY, SWITCH_TO(LUAP_APP), EVENT(22), EXIT},
     0},
    {"new globals and no rloc: nothing relocated, normal switch",
     {.flags = 0x0004 | 0x0008, NORMAL, .apps = {RUNTIME_LUAR("Drel2RT")}, STOP_AT_ONCE,
      .slots = {{0, 0x00040010, 0, 0x00040010}, {4, 0xFFFF0020, 0, 0xFFFF0020}}},
     {STARTUP, GET_RLOC, FIND_SELF, CLEAR_NAME, SEARCH("LuaR"), NAME_OF(LUAR_APP),
      COMPARE_DREL2("Drel2RT"), COMPARE_DREL2RT("Drel2RT"), ALLOCATE, GIVE_AWAY,
      SWITCH_TO(LUAR_APP), EVENT(22), EXIT},
     0},
    /* Data chain 16 -> 24 -> end, code chain 32 -> 36 -> end; the slots at
     * 20 and 28 are on neither chain. A low half of 0x9000 shows that the
     * offset is taken unsigned. */
    {"rloc present: both chains relocated",
     {.cmd = 2, .flags = 0x0004, NORMAL, .has_rloc = 1, .rloc_heads = {16, 32},
      .slots = {{16, 0x00180040, 'g', 0x0040},
                {24, 0xFFFF9000, 'g', 0x9000},
                {20, 0x12345678, 0, 0x12345678},
                {28, 0x00100000, 0, 0x00100000},
                {32, 0x00240098, 'c', 0x0098},
                {36, 0x800004BE, 'c', 0x04BE}}},
     {STARTUP, GET_RLOC, "MemHandleLock(rloc)", "MemHandleUnlock(rloc)", "DmReleaseResource(rloc)",
      EXIT},
     0},
    {"rloc present with two empty chains: nothing changes",
     {.cmd = 2, .flags = 0x0004, NORMAL, .has_rloc = 1, .rloc_heads = {-1, -32768},
      .slots = {{0, 0x00040010, 0, 0x00040010}, {4, 0xFFFF0020, 0, 0xFFFF0020}}},
     {STARTUP, GET_RLOC, "MemHandleLock(rloc)", "MemHandleUnlock(rloc)", "DmReleaseResource(rloc)",
      EXIT},
     0},
};

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: harness CODE1.BIN [NAME-PART]\n");
        return 2;
    }
    /* One byte larger than the code, so a file that is too long is noticed: it reads 1217 bytes
       and not 1216. */
    uint8_t image[CODE1_SIZE + 1];
    FILE *file = fopen(argv[1], "rb");
    size_t got = file ? fread(image, 1, sizeof image, file) : 0;
    if (!file || got != CODE1_SIZE) {
        fprintf(stderr, "harness: %s: expected %d bytes of code\n", argv[1], CODE1_SIZE);
        return 2;
    }
    fclose(file);
    install_handlers();

    /* Two places, neither of them the address the code was assembled for. */
    uint8_t *pages = mmap(NULL, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        perror("mmap");
        return 2;
    }
    /* Both are even, as 68k code must be, and lie more than 32 KB apart. The second ends at 0x8A36
       + 1216 = 0x8EF6, well inside the 64 KB mapped. */
    uint8_t *bases[] = {pages + 0x0100, pages + 0x8A36};

    int passed = 0, failed = 0;
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; i++) {
        /* A plain, case-sensitive search for the given part anywhere in the name. */
        if (argc == 3 && !strstr(scenarios[i].name, argv[2]))
            continue;
        for (size_t b = 0; b < 2; b++) {
            if (run_scenario(&scenarios[i], bases[b], image))
                passed++;
            else
                failed++;
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    /* A name part that matches no scenario leaves both counts at zero and also exits 1, so a
       misspelt filter does not look like success. Trouble before the runs exits 2. */
    return failed || !passed ? 1 : 0;
}
