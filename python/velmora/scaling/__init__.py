"""Published scaling relations, one module per publication.

Each module states its source, its equation or table, units in every name, and the tests
reproduce values printed in the publication. Nothing here imports the rest of the package.
"""
