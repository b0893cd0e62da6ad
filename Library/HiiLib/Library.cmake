# The routing header of a varstore names its driver's device path.
_lib(HiiLib HOST_LIBS DevicePathLib)
