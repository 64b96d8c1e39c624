// The bounds of the stand-in's site table. The linker sorts the grouped
// sections .data$sites$a, $m and $z by name, so the rows that every file of
// sites puts in .data$sites$m lie between these two symbols.
        .section .data$sites$a, "dw"
        .p2align 3
        .globl  host_site_table
host_site_table:

        .section .data$sites$z, "dw"
        .p2align 3
        .globl  host_site_table_end
host_site_table_end:
