// AVI writer tests.
