| The launcher: code resource #1 of every application database drel2c writes.
|
| On the hand-held it finds the installed Lua runtime (an application with
| creator 'LuaR', or 'LuaP' when there is none, named "Drel2" or "Drel2RT")
| and switches to it with a 10-byte block naming resource 'LuaP' #1 of the
| launcher's own database.
|
| Plain 68000 code, position-independent: texts and its own start are reached
| relative to the program counter, because the system runs the resource
| wherever it lies. Palm OS conventions throughout: arguments pushed right to
| left and removed by the caller, a one-byte argument in the first byte of its
| two-byte slot, integer results in D0 and pointers in A0, D0-D2/A0-A1
| scratch, everything else preserved. A5 is the globals pointer.
|
| Every routine sits at a fixed offset and its region is padded with zeros;
| `.org` refuses to move backwards, so a routine that outgrows its region
| stops the build. Branches carry explicit sizes so that every offset is
| known while assembling and the checks below can be made.
|
| Regenerate package/launcher_template.cpp with launcher/build_template.py.

        .text

        .macro  systrap word
        trap    #15
        .short  \word
        .endm

        | Stops the build unless the next text starts at offset \off. (Within
        | the texts only: a distance across an .org is not known this early.)
        .macro  text_at off
        .if     (. - text_not_found_myself) - (\off - 180)
        .error  "launcher layout: text offset \off missed"
        .endif
        .endm

        .equ    sysTrapSysAppStartup, 0xA08F
        .equ    sysTrapSysAppExit, 0xA090
        .equ    sysTrapSndPlaySystemSound, 0xA234
        .equ    sysTrapDmNextOpenResDatabase, 0xA063
        .equ    sysTrapDmOpenDatabaseInfo, 0xA04C
        .equ    sysTrapDmDatabaseInfo, 0xA046
        .equ    sysTrapMemSet, 0xA027
        .equ    sysTrapDmGetNextDatabaseByTypeCreator, 0xA078
        .equ    sysTrapStrCompare, 0xA0C8
        .equ    sysTrapMemPtrNew, 0xA013
        .equ    sysTrapMemPtrSetOwner, 0xA01B
        .equ    sysTrapSysUIAppSwitch, 0xA0A7
        .equ    sysTrapErrAlertCustom, 0xA365
        .equ    sysTrapEvtGetEvent, 0xA11D
        .equ    sysTrapSysHandleEvent, 0xA0A9
        .equ    sysTrapDmGet1Resource, 0xA060
        .equ    sysTrapMemHandleLock, 0xA021
        .equ    sysTrapMemHandleUnlock, 0xA022
        .equ    sysTrapDmReleaseResource, 0xA061

        .equ    TYPE_APPL, 0x6170706C           | 'appl'
        .equ    CREATOR_LUAR, 0x4C756152        | 'LuaR'
        .equ    CREATOR_LUAP, 0x4C756150        | 'LuaP', also the chunk's type
        .equ    TYPE_RLOC, 0x726C6F63           | 'rloc'
        .equ    sndError, 3
        .equ    sysAppLaunchFlagNewGlobalsBit, 2 | flag 0x0004
        .equ    appStopEvent, 22
        .equ    LAUNCH_BLOCK_SIZE, 10

        | The routine lists are empty: all their bounds are the end of the
        | resource. Hooks and constructors would be 32-bit offsets from the
        | start of the resource.
        .equ    CODE1_SIZE, 1216
        .equ    START_HOOKS_BEGIN, CODE1_SIZE
        .equ    START_HOOKS_END, CODE1_SIZE
        .equ    END_HOOKS_BEGIN, CODE1_SIZE
        .equ    END_HOOKS_END, CODE1_SIZE
        .equ    CONSTRUCTORS_BEGIN, CODE1_SIZE
        .equ    CONSTRUCTORS_END, CODE1_SIZE
        .equ    DESTRUCTORS_BEGIN, CODE1_SIZE
        .equ    DESTRUCTORS_END, CODE1_SIZE

| ---------------------------------------------------------------------------
| launcher_start: the entry point, called by the system with no arguments.
| Returns the launch's result in D0 (32 bits).
|
| Frame: -4 new globals, -8 previous globals, -12 the launch record pointer
| (the three cells SysAppStartup fills). D3 launch code, D4 parameter
| block, D5 launch flags, D6 the result of launcher_main. Argument pops are
| deferred to the final unlk: the saved registers are reloaded relative to
| A6, so the stack pointer need not be balanced before that.
| ---------------------------------------------------------------------------
launcher_start:
        link.w  %a6,#-12
        movem.l %d3-%d6,-(%sp)
        pea     -4(%a6)                 | globalsPtrP
        pea     -8(%a6)                 | prevGlobalsP
        pea     -12(%a6)                | appInfoPP
        systrap sysTrapSysAppStartup
        tst.w   %d0
        beq.s   .Lstarted
        move.b  #sndError,-(%sp)
        systrap sysTrapSndPlaySystemSound
        moveq   #-1,%d0                 | no SysAppExit after a failed start-up
        bra.s   .Lreturn
.Lstarted:
        movea.l -12(%a6),%a0            | the launch record
        move.w  (%a0),%d3               | launch code
        move.l  2(%a0),%d4              | parameter block
        move.w  6(%a0),%d5              | launch flags
        btst    #sysAppLaunchFlagNewGlobalsBit,%d5
        beq.s   .Lhooks
        bsr.w   relocate_globals
.Lhooks:
        move.w  %d5,-(%sp)
        move.l  %d4,-(%sp)
        move.w  %d3,-(%sp)
        bsr.w   walk_start_hooks
        btst    #sysAppLaunchFlagNewGlobalsBit,%d5
        beq.s   .Lmain
        bsr.w   walk_constructors
.Lmain:
        move.w  %d5,-(%sp)
        move.l  %d4,-(%sp)
        move.w  %d3,-(%sp)
        bsr.w   launcher_main
        move.l  %d0,%d6
        btst    #sysAppLaunchFlagNewGlobalsBit,%d5
        beq.s   .Lend_hooks
        bsr.w   walk_destructors
.Lend_hooks:
        move.w  %d5,-(%sp)
        move.l  %d4,-(%sp)
        move.w  %d3,-(%sp)
        bsr.w   walk_end_hooks
        move.l  -4(%a6),-(%sp)          | globalsP
        move.l  -8(%a6),-(%sp)          | prevGlobalsP
        move.l  -12(%a6),-(%sp)         | appInfoP
        systrap sysTrapSysAppExit
        move.l  %d6,%d0
.Lreturn:
        movem.l -28(%a6),%d3-%d6
        unlk    %a6
        rts

        .org    152
| ---------------------------------------------------------------------------
| launcher_main(UInt16 launch code, MemPtr parameter block, UInt16 flags):
| only a normal launch (code 0) does anything. Returns 0 in D0.
| ---------------------------------------------------------------------------
launcher_main:
        tst.w   4(%sp)
        bne.s   .Lmain_done
        bsr.w   launch_runtime
        tst.b   %d0
        beq.s   .Lmain_done
        bsr.w   wait_for_app_stop
.Lmain_done:
        moveq   #0,%d0
        rts

| ---------------------------------------------------------------------------
| The texts, packed without gaps.
| ---------------------------------------------------------------------------
        .org    180
text_not_found_myself:
        .asciz  "Could not find myself !\n"
        text_at 205
text_not_an_application:
        .asciz  "I am not an application ?\n"
        text_at 232
text_drel_not_found:
        .asciz  "Drel was not found.\n"
        text_at 253
text_name_drel2:
        .asciz  "Drel2"
        text_at 259
text_name_drel2rt:
        .asciz  "Drel2RT"
        text_at 267
text_unexpected_name:
        .asciz  "Drel name not expected: "
        text_at 292
text_out_of_memory:
        .asciz  "Out of memory."
        text_at 307
text_error_calling:
        .asciz  "Error while calling Drel.\n"
        text_at 334

| ---------------------------------------------------------------------------
| launch_runtime: finds itself and the runtime, builds the launch block and
| asks for the switch. Returns true (1) in D0 when the switch was accepted;
| otherwise shows one alert and returns false (0).
|
| Frame (from A6): the name buffer, the search state, and the cells the
| system calls fill. D3 the creator being searched, A2 the launch block.
| ---------------------------------------------------------------------------
        .equ    LR_NAME, -64                    | 64 bytes
        .equ    LR_STATE, -96                   | 32 bytes
        .equ    LR_OWN_ID, -100                 | LocalID
        .equ    LR_OWN_TYPE, -104               | UInt32
        .equ    LR_RT_ID, -108                  | LocalID
        .equ    LR_OWN_CARD, -110               | UInt16
        .equ    LR_RT_CARD, -112                | UInt16
        .equ    LR_FRAME, -112
        .equ    LR_SAVED, LR_FRAME - 8          | D3 and A2

launch_runtime:
        link.w  %a6,#LR_FRAME
        movem.l %d3/%a2,-(%sp)

        | Its own database is the most recently opened resource database.
        clr.l   -(%sp)
        systrap sysTrapDmNextOpenResDatabase
        addq.l  #4,%sp
        move.l  %a0,%d0
        beq.w   .Lalert_myself          | none found: D0 is 0, the code shown
        clr.l   -(%sp)                  | resDBP
        pea     LR_OWN_CARD(%a6)        | cardNoP
        clr.l   -(%sp)                  | modeP
        clr.l   -(%sp)                  | openCountP
        pea     LR_OWN_ID(%a6)          | dbIDP
        move.l  %d0,-(%sp)              | dbP
        systrap sysTrapDmOpenDatabaseInfo
        lea     24(%sp),%sp
        tst.w   %d0
        bne.w   .Lalert_myself

        | Its type, and only that.
        clr.l   -(%sp)                  | creatorP
        pea     LR_OWN_TYPE(%a6)        | typeP
        moveq   #9-1,%d0                | nameP .. sortInfoIDP
.Lnull_type_outs:
        clr.l   -(%sp)
        dbra    %d0,.Lnull_type_outs
        move.l  LR_OWN_ID(%a6),-(%sp)
        move.w  LR_OWN_CARD(%a6),-(%sp)
        systrap sysTrapDmDatabaseInfo
        lea     50(%sp),%sp
        tst.w   %d0
        bne.w   .Lalert_myself
        cmpi.l  #TYPE_APPL,LR_OWN_TYPE(%a6)
        bne.w   .Lalert_not_app

        clr.w   -(%sp)                  | value 0
        pea     64.w                    | numBytes, 32 bits
        pea     LR_NAME(%a6)            | dstP
        systrap sysTrapMemSet
        lea     10(%sp),%sp

        | The first search that finds an application decides.
        move.l  #CREATOR_LUAR,%d3
.Lsearch:
        pea     LR_RT_ID(%a6)           | dbIDP
        pea     LR_RT_CARD(%a6)         | cardNoP
        move.w  #0x0101,-(%sp)          | onlyLatestVers: true
        move.l  %d3,-(%sp)              | creator
        move.l  #TYPE_APPL,-(%sp)       | type
        pea     LR_STATE(%a6)           | stateInfoP
        move.w  #0x0101,-(%sp)          | newSearch: true
        systrap sysTrapDmGetNextDatabaseByTypeCreator
        lea     24(%sp),%sp
        tst.w   %d0
        beq.s   .Lfound
        cmpi.l  #CREATOR_LUAP,%d3
        beq.w   .Lalert_not_found       | the second search's code in D0
        move.l  #CREATOR_LUAP,%d3
        bra.s   .Lsearch
.Lfound:
        | Its name, and only that, into the cleared buffer.
        moveq   #10-1,%d0               | attributesP .. creatorP
.Lnull_name_outs:
        clr.l   -(%sp)
        dbra    %d0,.Lnull_name_outs
        pea     LR_NAME(%a6)            | nameP
        move.l  LR_RT_ID(%a6),-(%sp)
        move.w  LR_RT_CARD(%a6),-(%sp)
        systrap sysTrapDmDatabaseInfo
        lea     50(%sp),%sp
        tst.w   %d0
        bne.w   .Lalert_not_found

        pea     text_name_drel2(%pc)
        pea     LR_NAME(%a6)
        systrap sysTrapStrCompare
        addq.l  #8,%sp
        tst.w   %d0
        beq.s   .Lname_accepted
        pea     text_name_drel2rt(%pc)
        pea     LR_NAME(%a6)
        systrap sysTrapStrCompare
        addq.l  #8,%sp
        tst.w   %d0
        bne.s   .Lalert_bad_name
.Lname_accepted:

        | The launch block goes to the system before the switch, so that it
        | outlives the launcher.
        pea     LAUNCH_BLOCK_SIZE.w
        systrap sysTrapMemPtrNew
        addq.l  #4,%sp
        move.l  %a0,%d0
        beq.s   .Lalert_no_memory
        movea.l %d0,%a2
        clr.w   -(%sp)                  | owner 0
        move.l  %a2,-(%sp)
        systrap sysTrapMemPtrSetOwner
        addq.l  #6,%sp
        move.l  #CREATOR_LUAP,(%a2)     | res_type
        move.w  #1,4(%a2)               | res_id
        move.l  LR_OWN_ID(%a6),6(%a2)   | db_id

        move.l  %a2,-(%sp)              | cmdPBP
        clr.w   -(%sp)                  | cmd: normal launch
        move.l  LR_RT_ID(%a6),-(%sp)
        move.w  LR_RT_CARD(%a6),-(%sp)
        systrap sysTrapSysUIAppSwitch
        lea     12(%sp),%sp
        tst.w   %d0
        bne.s   .Lalert_switch_failed
        moveq   #1,%d0
        bra.s   .Lrt_return

        | Each alert pushes postMsgP, preMsgP, errMsgP and errCode.
.Lalert_myself:
        clr.l   -(%sp)
        pea     text_not_found_myself(%pc)
        clr.l   -(%sp)
        move.w  %d0,-(%sp)
        bra.s   .Lalert
.Lalert_not_app:
        clr.l   -(%sp)
        clr.l   -(%sp)
        pea     text_not_an_application(%pc)
        clr.w   -(%sp)
        bra.s   .Lalert
.Lalert_not_found:
        clr.l   -(%sp)
        pea     text_drel_not_found(%pc)
        clr.l   -(%sp)
        move.w  %d0,-(%sp)
        bra.s   .Lalert
.Lalert_bad_name:
        pea     LR_NAME(%a6)
        clr.l   -(%sp)
        pea     text_unexpected_name(%pc)
        clr.w   -(%sp)
        bra.s   .Lalert
.Lalert_no_memory:
        clr.l   -(%sp)
        clr.l   -(%sp)
        pea     text_out_of_memory(%pc)
        clr.w   -(%sp)
        bra.s   .Lalert
.Lalert_switch_failed:
        clr.l   -(%sp)
        pea     text_error_calling(%pc)
        clr.l   -(%sp)
        move.w  %d0,-(%sp)
.Lalert:
        systrap sysTrapErrAlertCustom
        lea     14(%sp),%sp
        moveq   #0,%d0
.Lrt_return:
        movem.l LR_SAVED(%a6),%d3/%a2
        unlk    %a6
        rts

        .org    776
| ---------------------------------------------------------------------------
| wait_for_app_stop: after an accepted switch the system sends appStopEvent;
| every event, that one included, goes to the system.
| ---------------------------------------------------------------------------
        .equ    EVENT_SIZE, 24
wait_for_app_stop:
        link.w  %a6,#-EVENT_SIZE
.Lnext_event:
        pea     -1.w                    | evtWaitForever
        pea     -EVENT_SIZE(%a6)
        systrap sysTrapEvtGetEvent
        addq.l  #8,%sp
        pea     -EVENT_SIZE(%a6)
        systrap sysTrapSysHandleEvent
        addq.l  #4,%sp
        cmpi.w  #appStopEvent,-EVENT_SIZE(%a6)
        bne.s   .Lnext_event
        unlk    %a6
        rts

        .org    824
| ---------------------------------------------------------------------------
| relocate_globals: applies the optional 'rloc' #0 resource, whose two
| 16-bit words head the chains of data pointers (based on the globals) and
| of code pointers (based on this resource's first byte).
| ---------------------------------------------------------------------------
relocate_globals:
        movem.l %d3/%a2,-(%sp)
        clr.w   -(%sp)                  | id 0
        move.l  #TYPE_RLOC,-(%sp)
        systrap sysTrapDmGet1Resource
        addq.l  #6,%sp
        move.l  %a0,%d3                 | the handle
        beq.s   .Lno_rloc
        move.l  %d3,-(%sp)
        systrap sysTrapMemHandleLock
        movea.l %a0,%a2
        move.l  %a5,(%sp)               | base: the globals themselves
        move.w  (%a2),-(%sp)
        bsr.w   relocate_chain
        lea     launcher_start(%pc),%a0
        move.l  %a0,2(%sp)              | base: this resource
        move.w  2(%a2),(%sp)
        bsr.w   relocate_chain
        move.l  %d3,2(%sp)
        addq.l  #2,%sp
        systrap sysTrapMemHandleUnlock
        move.l  %d3,(%sp)
        systrap sysTrapDmReleaseResource
        addq.l  #4,%sp
.Lno_rloc:
        movem.l (%sp)+,%d3/%a2
        rts

        .org    904
| ---------------------------------------------------------------------------
| The list walkers. Each holds its list's bounds as offsets from the start
| of this resource and adds the run-time address of that start to them and
| to every routine offset in the list. Hooks get the three launch values,
| constructors and destructors nothing.
| ---------------------------------------------------------------------------

| walk_start_hooks(UInt16 launch code, MemPtr block, UInt16 flags): in order.
walk_start_hooks:
        movem.l %d3-%d5/%a2-%a4,-(%sp)
        lea     launcher_start(%pc),%a4
        movea.l #START_HOOKS_BEGIN,%a2
        adda.l  %a4,%a2
        movea.l #START_HOOKS_END,%a3
        adda.l  %a4,%a3
        move.w  28(%sp),%d3
        move.l  30(%sp),%d4
        move.w  34(%sp),%d5
.Lstart_hook:
        cmpa.l  %a3,%a2
        bcc.s   .Lstart_hooks_done
        move.l  (%a2)+,%d0
        move.w  %d5,-(%sp)
        move.l  %d4,-(%sp)
        move.w  %d3,-(%sp)
        jsr     0(%a4,%d0.l)
        addq.l  #8,%sp
        bra.s   .Lstart_hook
.Lstart_hooks_done:
        movem.l (%sp)+,%d3-%d5/%a2-%a4
        rts

| walk_end_hooks(UInt16 launch code, MemPtr block, UInt16 flags): last first.
walk_end_hooks:
        movem.l %d3-%d5/%a2-%a4,-(%sp)
        lea     launcher_start(%pc),%a4
        movea.l #END_HOOKS_BEGIN,%a2
        adda.l  %a4,%a2
        movea.l #END_HOOKS_END,%a3
        adda.l  %a4,%a3
        move.w  28(%sp),%d3
        move.l  30(%sp),%d4
        move.w  34(%sp),%d5
.Lend_hook:
        cmpa.l  %a2,%a3
        bls.s   .Lend_hooks_done
        move.l  -(%a3),%d0
        move.w  %d5,-(%sp)
        move.l  %d4,-(%sp)
        move.w  %d3,-(%sp)
        jsr     0(%a4,%d0.l)
        addq.l  #8,%sp
        bra.s   .Lend_hook
.Lend_hooks_done:
        movem.l (%sp)+,%d3-%d5/%a2-%a4
        rts

| walk_constructors: in order.
walk_constructors:
        movem.l %a2-%a4,-(%sp)
        lea     launcher_start(%pc),%a4
        movea.l #CONSTRUCTORS_BEGIN,%a2
        adda.l  %a4,%a2
        movea.l #CONSTRUCTORS_END,%a3
        adda.l  %a4,%a3
.Lconstructor:
        cmpa.l  %a3,%a2
        bcc.s   .Lconstructors_done
        move.l  (%a2)+,%d0
        jsr     0(%a4,%d0.l)
        bra.s   .Lconstructor
.Lconstructors_done:
        movem.l (%sp)+,%a2-%a4
        rts

| walk_destructors: last first.
walk_destructors:
        movem.l %a2-%a4,-(%sp)
        lea     launcher_start(%pc),%a4
        movea.l #DESTRUCTORS_BEGIN,%a2
        adda.l  %a4,%a2
        movea.l #DESTRUCTORS_END,%a3
        adda.l  %a4,%a3
.Ldestructor:
        cmpa.l  %a2,%a3
        bls.s   .Ldestructors_done
        move.l  -(%a3),%d0
        jsr     0(%a4,%d0.l)
        bra.s   .Ldestructor
.Ldestructors_done:
        movem.l (%sp)+,%a2-%a4
        rts

        .org    1176
| ---------------------------------------------------------------------------
| relocate_chain(Int16 head, UInt32 base): each slot, at the globals plus
| its offset, holds the next slot's offset (negative ends the chain) in its
| high half and the target's offset from base in its low half; it becomes
| base plus that offset.
| ---------------------------------------------------------------------------
relocate_chain:
        move.w  4(%sp),%d0
        move.l  6(%sp),%d1
.Lslot:
        tst.w   %d0
        bmi.s   .Lchain_done
        lea     0(%a5,%d0.w),%a0
        move.w  (%a0),%d0
        clr.w   (%a0)
        add.l   %d1,(%a0)
        bra.s   .Lslot
.Lchain_done:
        rts

        .org    CODE1_SIZE
