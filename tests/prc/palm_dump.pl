#!/usr/bin/perl
# Prints a Palm OS database as Debian's Palm::PDB reads it, one field a line,
# so that tests can compare our writer's files with an independent reader.
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;

# Palm::Raw claims every record database; claim every resource database too.
Palm::PDB::RegisterPRCHandlers("Palm::Raw", [ "", "" ]);

# The attribute word, rebuilt from the flags that the reader sets.
my %ATTRIBUTE_BITS = (
  ResDB => 0x0001, ReadOnly => 0x0002, AppInfoDirty => 0x0004, Backup => 0x0008,
  OKToInstallNewer => 0x0010, ResetAfterInstall => 0x0020, CopyPrevention => 0x0040,
  Stream => 0x0080, Hidden => 0x0100, LaunchableData => 0x0200, Recyclable => 0x0400,
  Bundle => 0x0800, Open => 0x8000,
);
use constant EPOCH_1904 => 2082844800;

die "usage: palm_dump.pl FILE\n" unless @ARGV == 1;
my $pdb = Palm::PDB->new;
$pdb->Load($ARGV[0]) or die "cannot load $ARGV[0]\n";

my $attributes = 0;
foreach my $flag (keys %ATTRIBUTE_BITS) {
  $attributes |= $ATTRIBUTE_BITS{$flag} if $pdb->{attributes}{$flag};
}
printf "name %s\n", unpack("H*", $pdb->{name});
printf "attributes %04x\n", $attributes;
printf "version %d\n", $pdb->{version};
printf "ctime %08x\n", ($pdb->{ctime} + EPOCH_1904) % 2**32;
printf "mtime %08x\n", ($pdb->{mtime} + EPOCH_1904) % 2**32;
printf "baktime %08x\n", ($pdb->{baktime} + EPOCH_1904) % 2**32;
printf "modnum %d\n", $pdb->{modnum};
printf "type %s\n", unpack("H*", $pdb->{type});
printf "creator %s\n", unpack("H*", $pdb->{creator});
printf "seed %d\n", $pdb->{uniqueIDseed};
if ($pdb->{attributes}{ResDB}) {
  my @resources = @{ $pdb->{resources} || [] };
  printf "count %d\n", scalar @resources;
  foreach my $r (@resources) {
    printf "resource %s %d %d %s\n", unpack("H*", $r->{type}), $r->{id}, length $r->{data},
      unpack("H*", $r->{data});
  }
} else {
  my @records = @{ $pdb->{records} || [] };
  printf "count %d\n", scalar @records;
  foreach my $r (@records) {
    my $flags = scalar grep { $r->{attributes}{$_} } keys %{ $r->{attributes} || {} };
    printf "record %d %d %d %d %s\n", $r->{id}, $r->{category} // -1, $flags, length $r->{data},
      unpack("H*", $r->{data});
  }
}
