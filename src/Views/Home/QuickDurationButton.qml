import QtQuick
import Dorv

// A duration sheet's preset: the form controls' capsule chip.
QuickDurationChip {}
