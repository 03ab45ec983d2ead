#!/usr/bin/perl
# Writes a small country database in the MaxMind DB format for the tests:
#   make_country_mmdb.pl OUT NETWORK=CODE ...
# An IPv6 tree with IPv4 aliased (::ffff:0:0/96 finds the IPv4 networks), reserved networks kept;
# CODE "-" gives a network whose record has no country.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $out = shift @ARGV or die "usage: $0 OUT NETWORK=CODE...\n";
my %types = (country => 'map', iso_code => 'utf8_string', names => 'map', en => 'utf8_string',
             continent => 'map', code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 28,
    database_type            => 'GeoLite2-Country',
    languages                => ['en'],
    description              => { en => 'test country database' },
    map_key_type_callback    => sub { $types{ $_[0] } },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
);
for my $pair (@ARGV) {
    my ($network, $code) = split /=/, $pair, 2;
    my $record = $code eq '-' ? { continent => { code => 'EU' } }
                              : { country => { iso_code => $code, names => { en => "name of $code" } } };
    $tree->insert_network($network, $record);
}
open my $fh, '>:raw', $out or die "$out: $!\n";
$tree->write_tree($fh);
close $fh or die "$out: $!\n";
