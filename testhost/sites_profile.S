// Code sites of the stand-in host where it reads its user profile and its
// mod repository: two shapes of the profile getter's caller, the language
// lookup of older builds, and two shapes of the mod-folder lookup.
//
// The module only reads these sites (it decodes the calls), so they are
// never run. Each call is a relocation to the real host function in
// host_profile.cpp. Rows of the site table follow at the end, in the same
// section as the rows of sites_core.S.

        .text

// ---- the current profile -----------------------------------------------
// Two code shapes, each calling its own getter so that a test can tell
// which one the module found. The bytes between pattern and call are
// padding of the lengths the records skip.

        .p2align 4
        .type   host_profile_site1, @function
host_profile_site1:
.Lprofile1:
        .byte 0x0f,0x94,0xc2,0x49,0x83,0x7c,0x24,0x08,0x00,0x0f,0x94,0xc0,0x38,0xc2
        .byte 0x0f,0x1f,0x80,0x00,0x00,0x00,0x00                // 15 bytes
        .byte 0x0f,0x1f,0x84,0x00,0x00,0x00,0x00,0x00
        call  host_GetUserProfile
        ret
        .size   host_profile_site1, .-host_profile_site1

        .p2align 4
        .type   host_profile_site2, @function
host_profile_site2:
.Lprofile2:
        .byte 0x0f,0x94,0xc2,0x49,0x83,0x7f,0x08,0x00,0x0f,0x94,0xc0,0x38,0xc2
        .byte 0x0f,0x1f,0x84,0x00,0x00,0x00,0x00,0x00           // 12 bytes
        .byte 0x0f,0x1f,0x40,0x00
        call  host_GetUserProfileVukanDec
        ret
        .size   host_profile_site2, .-host_profile_site2

// ---- language code (builds up to 28771) ------------------------------------
// The global-state getter, then the reads of the profile's language code
// (offset 8) and repository (offset 240), then the language getter.

        .p2align 4
        .type   host_profile_language_site, @function
host_profile_language_site:
        call  host_GetGlobalUserProfile
.Llanguage:
        .byte 0x8b,0x70,0x08,0x48,0x8d,0xbd,0xa0,0xfd,0xff,0xff,0x4c,0x8b,0xa8,0xf0,0x00,0x00,0x00
        call  host_GetLanguageCode
        ret
        .size   host_profile_language_site, .-host_profile_language_site

// ---- a mod's folder --------------------------------------------------------
// std::string ModRep::GetModDir(std::string name, int version): result in
// rdi, the repository in rsi, the name's copy in rdx, the version (offset 32
// of a mod description) in ecx. The call's opcode ends each pattern.

        .p2align 4
        .type   host_moddir_site1, @function
host_moddir_site1:
.Lmoddir1:
        .byte 0x48,0x8b,0xb5,0x58,0xff,0xff,0xff,0x48,0x8d,0x7d,0xa0,0x8b,0x4a,0x20
        call  _ZN6ModRep9GetModDirENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi
        ret
        .size   host_moddir_site1, .-host_moddir_site1

        .p2align 4
        .type   host_moddir_site2, @function
host_moddir_site2:
.Lmoddir2:
        .byte 0x48,0x8b,0xb5,0x28,0xfe,0xff,0xff,0x8b,0x4b,0x20,0x48,0x89,0xda,0x48,0x8d,0xbd
        .byte 0xc0,0xfe,0xff,0xff
        call  _ZN6ModRep15GetModDirSummerENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi
        ret
        .size   host_moddir_site2, .-host_moddir_site2

// ---- rows of the site table ------------------------------------------------
// GetGlobalState has two rows on one pattern: one per function its record
// stores.

        .section .data.testhost_site_names, "aw"
.Ln_profile1:    .asciz "GetUserProfile"
.Ln_profile2:    .asciz "GetUserProfileVukanDec_Linux"
.Ln_language:    .asciz "GetGlobalState"
.Ln_global:      .asciz "GetGlobalState_profile"
.Ln_moddir1:     .asciz "ModRep_GetModDir"
.Ln_moddir2:     .asciz "ModRep_GetModDir_Summer"

        .section testhost_sites, "aw"
        .p2align 3
        .quad .Ln_profile1,    .Lprofile1,    14, 0, host_GetUserProfile
        .quad .Ln_profile2,    .Lprofile2,    13, 0, host_GetUserProfileVukanDec
        .quad .Ln_language,    .Llanguage,    17, 0, host_GetLanguageCode
        .quad .Ln_global,      .Llanguage,    17, 0, host_GetGlobalUserProfile
        .quad .Ln_moddir1,     .Lmoddir1,     15, 0, _ZN6ModRep9GetModDirENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi
        .quad .Ln_moddir2,     .Lmoddir2,     21, 0, _ZN6ModRep15GetModDirSummerENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi

        .section .note.GNU-stack, "", @progbits
