; A small MMC3 game for the dump tests: 64 KiB of PRG ROM in eight 8 KiB
; banks, 16 KiB of CHR ROM. At reset it reads the first byte of each of PRG
; banks 0 to 5 through the $8000 window and shows each as a tile of its
; colour in row 10; its tiles come from the second 8 KiB of CHR ROM (the
; first holds stripes). A game cut short, banks in the wrong order or the
; wrong CHR half show on the screen.

.segment "HEADER"
  .byte "NES", $1A
  .byte 4                 ; 4 x 16 KiB PRG ROM
  .byte 2                 ; 2 x 8 KiB CHR ROM
  .byte $40, $00          ; mapper 4
  .byte 0, 0, 0, 0, 0, 0, 0, 0

; The marker at the start of each switchable bank: the tile to show.
.segment "BANK0"
  .byte 1
.segment "BANK1"
  .byte 2
.segment "BANK2"
  .byte 3
.segment "BANK3"
  .byte 2
.segment "BANK4"
  .byte 3
.segment "BANK5"
  .byte 1
.segment "BANK6"
  .byte 0

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
BANKSEL   = $8000
BANKDATA  = $8001
MIRRORING = $A000
IRQOFF    = $E000
markers   = $0300

.segment "FIXED"
reset:
  sei
  cld
  ldx #$FF
  txs
  lda #0
  sta PPUCTRL
  sta PPUMASK
  sta IRQOFF
  sta MIRRORING
  bit PPUSTATUS
@vblank1:
  bit PPUSTATUS
  bpl @vblank1
@vblank2:
  bit PPUSTATUS
  bpl @vblank2

  ; The background's tiles: 2 KiB banks 8 and 10 (in 1 KiB units) at $0000.
  lda #0
  sta BANKSEL
  lda #8
  sta BANKDATA
  lda #1
  sta BANKSEL
  lda #10
  sta BANKDATA

  ; Each bank's marker, read through the $8000 window.
  ldx #0
@read:
  lda #6
  sta BANKSEL
  stx BANKDATA
  lda $8000
  sta markers,x
  inx
  cpx #6
  bne @read

  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
@palette:
  lda palette,x
  sta PPUDATA
  inx
  cpx #4
  bne @palette

  ; The first nametable: 960 checkered tiles, then 64 attribute bytes of 0.
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda #4
  ldy #3
  ldx #0
@fill:
  sta PPUDATA
  inx
  bne @fill
  dey
  bne @fill
  ldx #192
@rest:
  sta PPUDATA
  dex
  bne @rest
  lda #0
  ldx #64
@attributes:
  sta PPUDATA
  dex
  bne @attributes

  ; Row 10, every other column from 4: one tile per marker.
  ldx #0
@put:
  lda #$21
  sta PPUADDR
  txa
  asl a
  clc
  adc #$44
  sta PPUADDR
  lda markers,x
  sta PPUDATA
  inx
  cpx #6
  bne @put

  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  sta PPUCTRL
  lda #%00001010          ; background on, also in the leftmost 8 pixels
  sta PPUMASK
@forever:
  jmp @forever

nothing:
  rti

palette:
  .byte $0F, $16, $2A, $12

.segment "VECTORS"
  .word nothing, reset, nothing

; CHR ROM: stripes in the first 8 KiB, the tiles in the second.
.segment "CHR"
  .res 8192, $55
  .res 16, $00                            ; tile 0: colour 0
  .res 8, $FF
  .res 8, $00                             ; tile 1: colour 1
  .res 8, $00
  .res 8, $FF                             ; tile 2: colour 2
  .res 16, $FF                            ; tile 3: colour 3
  .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55
  .res 8, $00                             ; tile 4: colours 1 and 0 checkered
